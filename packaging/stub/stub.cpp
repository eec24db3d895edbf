// A stand-in for a program of the suite that is not built yet: the installer needs a file
// of that name to lay down. It does nothing and ends with 0.
int wmain() { return 0; }
