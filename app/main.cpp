/*
 * Hands the whole run to kelvo::main and then returns 0.
 */
#include "kelvo/app/process_entry.h"

int main() {
  kelvo::main();
  return 0;
}
