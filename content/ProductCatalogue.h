// The product catalogue: products, their links and the product tags.
#pragma once

class CLock;

class CProductCatalogue
{
public:
    // Reads the products file "VelmoraProducts.xml" of the public files folder.
    CProductCatalogue();
    ~CProductCatalogue();

    int GetProductTagCount() const;
    const char* GetProductTag(int index) const;
    int GetLatestNewsId() const { return m_latestNewsId; }

    // Held around every replacement of the catalogue and every locked read of the pointer.
    static CLock& GetLock();

private:
    int m_latestNewsId = 0;
};
