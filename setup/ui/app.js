'use strict';
const LOOKS = null; // looks.json, written in at build time
