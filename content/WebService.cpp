#include "content/WebService.h"

// No HTTP transfer exists yet: every transfer reports failure.
int CWebService::DownloadFile(const char*, const char*, const char*, int) { return 0; }

int CWebService::UploadFile(const char*, int64_t, const char*, const char*) { return 0; }

int CWebService::DeleteTarget(const char*, const char*) { return 0; }
