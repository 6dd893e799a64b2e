// Defaults of the address, leak and undefined-behaviour sanitizers for every test program of the
// sanitizer build (make asan); the *_OPTIONS variables still override them.

extern "C" {

const char * __asan_default_options()
{
  return "detect_leaks=1:strict_string_checks=1:check_initialization_order=1";
}

const char * __ubsan_default_options()
{
  return "print_stacktrace=1:halt_on_error=1";
}

// Allocations that libraries outside this project keep for the life of the process.
const char * __lsan_default_suppressions()
{
  return "";
}

}  // extern "C"
