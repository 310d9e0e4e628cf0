// Placeholder bodies while the operations are built.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "kiv/kivapi.h"

namespace KIV {

void SetLockWait(int32_t milliseconds) {}
int32_t GetLockWait() { return 0; }
int AcquireLock() { return KIV_ERR_INTERNAL; }
int ReleaseLock() { return KIV_ERR_INTERNAL; }
int Install(const char* file, const CCStringList* reinstall, KIVResultList& results) { return KIV_ERR_INTERNAL; }
int Install(const CCStringList& files, const CCStringList* reinstall, KIVResultList& results,
            ProgressSink* progress, const char* bundleTag) { return KIV_ERR_INTERNAL; }
int Remove(const char* name, KIVResultList& results) { return KIV_ERR_INTERNAL; }
int Remove(const CCStringList& names, KIVResultList& results, ProgressSink* progress,
           int checkDependencies) { return KIV_ERR_INTERNAL; }
int Unpatch(const char* name, KIVResultList& results) { return KIV_ERR_INTERNAL; }
int Unpatch(const CCStringList& names, KIVResultList& results, ProgressSink* progress) { return KIV_ERR_INTERNAL; }
int RemoveBundle(const char* bundleTag, KIVResultList& results, ProgressSink* progress) { return KIV_ERR_INTERNAL; }
int SmartRemove(const char* name, KIVResultList& results, ProgressSink* progress) { return KIV_ERR_INTERNAL; }
int ForcedSmartRemove(const char* name, KIVResultList& results, ProgressSink* progress) { return KIV_ERR_INTERNAL; }
int Query(const char* name, KIVResultList& results, const CCStringList* languages) { return KIV_ERR_INTERNAL; }
int QueryFile(const char* file, KIVResultList& results) { return KIV_ERR_INTERNAL; }
int QueryLanguages(const char* name, CCString& out) { return KIV_ERR_INTERNAL; }
int QueryDevices(CCStringList& out) { return KIV_ERR_INTERNAL; }
int QuerySelectables(KIVResultList& results) { return KIV_ERR_INTERNAL; }
int QueryApplications(KIVResultList& results) { return KIV_ERR_INTERNAL; }
int Verify(const char* name, KIVResultList& results, ProgressSink* progress) { return KIV_ERR_INTERNAL; }
int FileID(const char* path, KIVResultList& results, ProgressSink* progress) { return KIV_ERR_INTERNAL; }
int GetRegistryValue(const char* name, CCString& out) { return KIV_ERR_INTERNAL; }
int SetRegistryValue(const char* name, const CCString& value) { return KIV_ERR_INTERNAL; }
int CompareVersions(const char* a, const char* b) { return KIV_ERR_INTERNAL; }
int EnsureDirectory(const char* path) { return KIV_ERR_INTERNAL; }
KIVVersionInfo& GetVersionInfo(KIVVersionInfo& info) { return info; }
}  // namespace KIV
