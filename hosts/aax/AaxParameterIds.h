// The AAX identifier of a tree parameter: its owner node's key, preceded by the keys of the
// ancestors whose type is marked for it, cut to 15 characters, then the parameter's own key.
#pragma once
#include "platform/aax/AaxInterfaces.h"

class CParameter;

// out holds kAAX_ParameterIdentifierMaxSize + 1 characters; empty for a null parameter.
void BuildAaxParameterId(const CParameter* parameter, char* out);
