// Process entry of Grisaillerie Studio.
#include <QtQml/qqmlextensionplugin.h>

#include "app/Program.h"

Q_IMPORT_QML_PLUGIN(GrisailleriePlugin)

int main(int argc, char** argv) { return gr::Program::Main(argc, argv); }
