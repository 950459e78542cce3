// Prints the bundle's manifest.json from the command table (see manifest.h).
#include <iostream>

#include "manifest.h"

int main() { std::cout << zentrik::Manifest().dump(2) << '\n'; }
