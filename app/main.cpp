// The desktop program: a Qt window around the QL machine.
#include "app/application.h"

int main(int argc, char** argv) { return tarvel::RunTarvel(argc, argv); }
