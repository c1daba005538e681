/* A shared library that is not the runtime: it lacks the runtime's entry symbol. */
int tovik_not_a_runtime(void) { return 1; }
