/* A library that the loader test finds next to the test program. */
int plat_probe_module_value(void) { return 42; }
