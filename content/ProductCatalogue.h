// The product catalogue: products, their links and the product tags.
#pragma once

class CProductCatalogue
{
public:
    int GetProductTagCount() const;
    const char* GetProductTag(int index) const;
};
