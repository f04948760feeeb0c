// Brakenfold: the program entry.
#include "app/Application.h"
#include "frmShootingRangeU.h"

int main() {
  Application.Initialize();
  Application.CreateForm(frmShootingRange);
  return Application.Run();
}
