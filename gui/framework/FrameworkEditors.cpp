// The editor classes of the framework itself, entered once into the editor factory.
#include "gui/framework/BaseEditor.h"

void RegisterFrameworkEditors()
{
}
