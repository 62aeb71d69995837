// Built beside the probe but where the loader never looks: its trampolines cannot load it.
long lazy_absent_answer(void) { return 42; }
