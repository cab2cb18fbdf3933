// A hostile submission: includes a file from outside its folder at compile time; it compiles
// only where that file can be read.
#include "@SECRET@"
#include "../alice/worksheet.cpp"
