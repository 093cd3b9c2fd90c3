// The data folder a sibling product's "RootFolder" names: its plug-in folders of another
// platform stand for its application-support folder there. generation 1 or 2.
#pragma once

void ResolveSiblingRootFolder(int generation, const char* rootFolder, char* dest, int size);
