/* A library with the soname of one we open at run time but none of its functions: the loader
   finds it first, so each table stays unfilled, as when the real library is missing. */
int tovikEmptyLibrary(void) { return 0; }
