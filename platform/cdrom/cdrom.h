#pragma once
// Raw CD-ROM access behind a small backend interface: the drive's table of contents in the
// Windows record layout and raw CD-DA sector reads. The Linux backend uses the CD-ROM ioctls; a
// fake backend (table of contents + sectors stamped with their address) serves the tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cdrom {

inline constexpr size_t kTocBytes = 804;          // 2 length bytes, first, last, 100 entries of 8
inline constexpr size_t kRawSectorBytes = 2352;   // one CD-DA sector
inline constexpr int kTrackModeCdda = 2;

// A raw-read request as the drive takes it: the offset counts 2048-byte sectors.
struct RawReadRequest {
    int64_t diskOffset = 0;
    uint32_t sectorCount = 0;
    int32_t trackMode = kTrackModeCdda;
};

class ICdRomBackend {
public:
    virtual ~ICdRomBackend() = default;
    // Opens the drive that holds the file at path (UTF-8); false when that is not a CD drive.
    virtual bool OpenForFile(const std::string& path) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Fills toc (kTocBytes) with the disc's table of contents, addresses in MSF form.
    virtual bool ReadToc(uint8_t* toc) = 0;
    // Reads request.sectorCount raw sectors into out (length bytes).
    virtual bool RawRead(const RawReadRequest& request, uint8_t* out, size_t length) = 0;
};

// The backend new CD devices get: the Linux ioctl backend unless a test set a factory.
using BackendFactory = std::function<std::unique_ptr<ICdRomBackend>()>;
void SetBackendFactory(BackendFactory factory);  // empty restores the Linux backend
std::unique_ptr<ICdRomBackend> CreateBackend();
std::unique_ptr<ICdRomBackend> CreateLinuxBackend();

// MSF address of a logical sector (the lead-in's 150 sectors added).
void LbaToMsf(int64_t lba, uint8_t& minute, uint8_t& second, uint8_t& frame);

// A disc in memory: tracks start at the given sectors, the lead-out follows. Every sector is
// filled with its own address (uint32 little-endian, repeated). Requests are recorded.
struct FakeDisc {
    std::vector<uint32_t> trackStarts;  // track 1, 2, ...
    uint32_t leadOut = 0;
    bool isCdDrive = true;
    bool tocFails = false;
    int failReadAt = -1;  // index of the request that fails, -1 none
    std::mutex mutex;
    std::vector<RawReadRequest> requests;
    std::vector<std::string> openedFor;
};
std::unique_ptr<ICdRomBackend> CreateFakeBackend(std::shared_ptr<FakeDisc> disc);
// The stamp of a sector as the fake writes it.
uint32_t FakeSectorStamp(const uint8_t* sector);

}  // namespace cdrom
