#include "content/ProductCatalogue.h"

#include "foundation/Lock.h"

// The products file is not read yet: the catalogue holds no products, tags or news.
CProductCatalogue::CProductCatalogue() = default;
CProductCatalogue::~CProductCatalogue() = default;

CProduct* CProductCatalogue::FindProduct(const char*) const { return nullptr; }
void CProduct::FindLinks(std::vector<const SProductLink*>&, const char*, const char*, const char*) const {}

int CProductCatalogue::GetProductTagCount() const { return 0; }
const char* CProductCatalogue::GetProductTag(int) const { return ""; }

CLock& CProductCatalogue::GetLock()
{
    static CLock lock;
    return lock;
}
