#pragma once
// The web view SDK's header names this file with capitals; mingw-w64 ships it in lower case
// and the cross build runs on a case-sensitive file system.
#include <eventtoken.h>
