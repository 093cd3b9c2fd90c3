// The product catalogue: products, their links and the product tags.
#pragma once

#include <vector>

class CLock;
struct SProductLink;

// One product of the catalogue with its links (tutorials, manuals, pages).
class CProduct
{
public:
    // Appends the links whose text contains the text, of that author and link type.
    void FindLinks(std::vector<const SProductLink*>& list, const char* text, const char* author,
                   const char* linkType) const;
};

class CProductCatalogue
{
public:
    // Reads the products file "VelmoraProducts.xml" of the public files folder.
    CProductCatalogue();
    ~CProductCatalogue();

    // The product with that code; null when none or for an empty code.
    CProduct* FindProduct(const char* code) const;
    int GetProductTagCount() const;
    const char* GetProductTag(int index) const;
    int GetLatestNewsId() const { return m_latestNewsId; }
    // Address of the current products file on the maker's server at that address (at most
    // size - 1 characters).
    static void GetProductsDownloadUrl(const char* server, char* buffer, int size);

    // Held around every replacement of the catalogue and every locked read of the pointer.
    static CLock& GetLock();

private:
    int m_latestNewsId = 0;
};
