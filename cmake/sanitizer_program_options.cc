// Linked into every program of the sanitizer build only. A program started
// set-user-id (orva_mail_replicate) is not dumpable: the runtime can read
// neither its options from /proc/self/environ nor stop the process for the
// leak check, which then fails the run. The programs' runs leave the leak
// check out anyway (the sandbox sets the same option); the unit tests keep it.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
