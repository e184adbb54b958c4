// The backend choice, MSF arithmetic and the fake disc.
#include "cdrom/cdrom.h"

#include <cstring>

namespace cdrom {
namespace {
// Guards g_factory for SetBackendFactory and CreateBackend.
std::mutex g_factoryMutex;
BackendFactory g_factory;

class FakeBackend : public ICdRomBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeDisc> disc) : disc_(std::move(disc)) {}
    bool OpenForFile(const std::string& path) override {
        std::lock_guard<std::mutex> lock(disc_->mutex);
        disc_->openedFor.push_back(path);
        // Opening succeeds only while the disc's isCdDrive is set, and every attempt is recorded
        // either way.
        open_ = disc_->isCdDrive;
        return open_;
    }
    bool IsOpen() const override { return open_; }
    void Close() override { open_ = false; }
    bool ReadToc(uint8_t* toc) override {
        if (!open_ || disc_->tocFails) return false;
        std::memset(toc, 0, kTocBytes);
        const size_t tracks = disc_->trackStarts.size();
        // The length counts the bytes after its own two: the first and last track bytes plus 8 per
        // entry including the lead-out, so 3 tracks give 34.
        const size_t dataLength = (tracks + 1) * 8 + 2;
        toc[0] = uint8_t(dataLength >> 8);
        toc[1] = uint8_t(dataLength);
        toc[2] = 1;
        toc[3] = uint8_t(tracks);
        for (size_t i = 0; i <= tracks && i < 100; ++i) {
            uint8_t* e = toc + 4 + i * 8;
            // 0x10 puts ADR 1 in the high nibble and control 0 in the low one; the lead-out entry
            // gets track number 0xAA.
            e[1] = 0x10;
            e[2] = i < tracks ? uint8_t(i + 1) : 0xAA;
            LbaToMsf(i < tracks ? disc_->trackStarts[i] : disc_->leadOut, e[5], e[6], e[7]);
        }
        return true;
    }
    bool RawRead(const RawReadRequest& request, uint8_t* out, size_t length) override {
        int index;
        {
            std::lock_guard<std::mutex> lock(disc_->mutex);
            // The request is recorded before any check, so failed reads are counted too and
            // failReadAt indexes all reads in order.
            index = int(disc_->requests.size());
            disc_->requests.push_back(request);
        }
        if (!open_ || index == disc_->failReadAt) return false;
        if (length < size_t(request.sectorCount) * kRawSectorBytes) return false;
        // Example: an offset of 20480 gives sector 10, so the sectors read are stamped 10, 11 and
        // on; 2352 is a multiple of 4, so each sector holds 588 whole stamps.
        const int64_t first = request.diskOffset / 2048;
        for (uint32_t s = 0; s < request.sectorCount; ++s) {
            const uint32_t stamp = uint32_t(first + s);
            uint8_t* sector = out + size_t(s) * kRawSectorBytes;
            for (size_t b = 0; b < kRawSectorBytes; b += 4) std::memcpy(sector + b, &stamp, 4);
        }
        return true;
    }

private:
    std::shared_ptr<FakeDisc> disc_;
    bool open_ = false;
};
}  // namespace

void SetBackendFactory(BackendFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

std::unique_ptr<ICdRomBackend> CreateBackend() {
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // The factory runs while the lock is held.
        if (g_factory) return g_factory();
    }
    return CreateLinuxBackend();
}

void LbaToMsf(int64_t lba, uint8_t& minute, uint8_t& second, uint8_t& frame) {
    // Example: LBA 0 becomes frame 150, which is 00:02:00; LBA 4350 becomes 4500, which is
    // 01:00:00.
    const int64_t f = lba + 150;
    minute = uint8_t(f / (60 * 75));
    second = uint8_t((f / 75) % 60);
    frame = uint8_t(f % 75);
}

std::unique_ptr<ICdRomBackend> CreateFakeBackend(std::shared_ptr<FakeDisc> disc) {
    return std::make_unique<FakeBackend>(std::move(disc));
}

uint32_t FakeSectorStamp(const uint8_t* sector) {
    uint32_t stamp;
    std::memcpy(&stamp, sector, 4);
    return stamp;
}

}  // namespace cdrom
