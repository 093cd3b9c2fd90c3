#include "content/ProductCatalogue.h"

#include "foundation/Lock.h"
#include "foundation/Text.h"

// The products file is not read yet: the catalogue holds no products, tags or news.
CProductCatalogue::CProductCatalogue() = default;
CProductCatalogue::~CProductCatalogue() = default;

CProduct* CProductCatalogue::FindProduct(const char*) const { return nullptr; }
void CProduct::FindLinks(std::vector<const SProductLink*>&, const char*, const char*, const char*) const {}

int CProductCatalogue::GetProductTagCount() const { return 0; }
const char* CProductCatalogue::GetProductTag(int) const { return ""; }

void CProductCatalogue::GetProductsDownloadUrl(const char* server, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    StrCopy(buffer, server ? server : "", size - 1);
    StrAppend(buffer, "/products", size - 1);
    StrAppend(buffer, "/VL3/", size - 1);
    StrAppend(buffer, "VelmoraProducts.xml", size - 1);
}

CLock& CProductCatalogue::GetLock()
{
    static CLock lock;
    return lock;
}
