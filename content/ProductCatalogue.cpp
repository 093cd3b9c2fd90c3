#include "content/ProductCatalogue.h"

// No catalogue is read yet: it holds no tags.
int CProductCatalogue::GetProductTagCount() const { return 0; }
const char* CProductCatalogue::GetProductTag(int) const { return ""; }
