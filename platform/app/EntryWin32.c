/* The Windows program's entry: a window program with the Unicode entry point. The program's own
   main() (the same source on every system) does the rest. Written in C, where calling main is
   allowed. Only programs linked with -municode -mwindows reach this; console programs (the
   tests) start at their main as usual. */
#include <windows.h>

extern int main(void);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show) {
  (void)instance;
  (void)previous;
  (void)commandLine;
  (void)show;
  return main();
}
