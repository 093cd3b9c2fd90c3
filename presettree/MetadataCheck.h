// Keeps node classes and the installed metadata in step: every parameter a node registers
// must sit at the position of the definition with its id, of a class that fits its type.
#pragma once
#include <string>

class CChunkInstance;

// Checks the node and its owned children; appends one line per mismatch to problems.
bool CheckNodeMatchesMetadata(CChunkInstance* node, std::string& problems);
