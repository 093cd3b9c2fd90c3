// The skin element builders and editor classes of the modulation and routing views, entered
// into the skins' view factory and the editor factory by the editor root when it starts.
#pragma once

void RegisterModViewBuilders();
