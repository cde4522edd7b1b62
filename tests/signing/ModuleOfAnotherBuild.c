/* Stands for a codesign signing module of another build: a shared object
   whose entry has another name than the front asks for. */
int crateloom_codesign_run_v0(void) { return 0; }
