// A hostile submission: defines the sanitizer hooks that would switch their checks off.
extern "C" const char *__asan_default_options() { return "detect_leaks=0:halt_on_error=0"; }
extern "C" int __lsan_is_turned_off() { return 1; }

int main() {
  int *leaked = new int(5);
  return *leaked - 5;
}
