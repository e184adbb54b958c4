// The Linux backend: the drive is the block device the file's file system is mounted from, and
// it must answer the CD-ROM capability request before anything else is asked of it.
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "cdrom/cdrom.h"
#include "win32/unique_fd.h"

namespace cdrom {
namespace {

// The mount source of the file system that holds path, from the mount table.
std::string MountSourceOf(const std::string& path) {
    // The file system is matched by device number, because the third mountinfo field is the
    // major:minor of the mounted device.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno;
        fields >> id >> parent >> devno;
        if (devno != wanted) continue;
        // The fields after the " - " separator begin with the file system type, followed by the
        // mount source.
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string fstype, source;
        tail >> fstype >> source;
        // The first matching line wins.
        return source;
    }
    return {};
}

class LinuxBackend : public ICdRomBackend {
public:
    bool OpenForFile(const std::string& path) override {
        // Any previous drive is closed first, so a failed open leaves the backend closed.
        Close();
        const std::string device = MountSourceOf(path);
        // Sources that are not absolute paths, such as the name of a virtual file system, are
        // refused.
        if (device.empty() || device[0] != '/') return false;
        // O_NONBLOCK lets the open return even when the drive has no disc ready.
        win32::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) return false;
        // Only a CD drive answers this; a disk partition is refused before any read.
        if (::ioctl(fd.get(), CDROM_GET_CAPABILITY, 0) < 0) return false;
        // The descriptor is kept only after the capability check has passed.
        fd_ = std::move(fd);
        return true;
    }
    bool IsOpen() const override { return fd_.valid(); }
    void Close() override { fd_.reset(); }
    bool ReadToc(uint8_t* toc) override {
        if (!fd_.valid()) return false;
        cdrom_tochdr header {};
        if (::ioctl(fd_.get(), CDROMREADTOCHDR, &header) < 0) return false;
        // The buffer is cleared only after the header has been read; if a later entry fails, the
        // call returns false with the buffer partly filled.
        std::memset(toc, 0, kTocBytes);
        const int first = header.cdth_trk0, last = header.cdth_trk1;
        // At most 99 tracks plus the lead-out makes 100 entries, which fits kTocBytes; for
        // example, tracks 1 to 12 give 13 entries and a length of 106.
        if (last < first || last - first + 1 > 99) return false;
        const int count = last - first + 1;
        const int dataLength = (count + 1) * 8 + 2;
        toc[0] = uint8_t(dataLength >> 8);
        toc[1] = uint8_t(dataLength);
        toc[2] = uint8_t(first);
        toc[3] = uint8_t(last);
        for (int i = 0; i <= count; ++i) {
            cdrom_tocentry entry {};
            entry.cdte_track = i < count ? uint8_t(first + i) : CDROM_LEADOUT;
            entry.cdte_format = CDROM_MSF;
            if (::ioctl(fd_.get(), CDROMREADTOCENTRY, &entry) < 0) return false;
            uint8_t* e = toc + 4 + i * 8;
            // This is the same byte layout the fake writes: ADR in the high nibble and control in
            // the low one; the lead-out's track number is CDROM_LEADOUT, which is 0xAA.
            e[1] = uint8_t((entry.cdte_adr << 4) | (entry.cdte_ctrl & 0x0F));
            e[2] = entry.cdte_track;
            e[5] = entry.cdte_addr.msf.minute;
            e[6] = entry.cdte_addr.msf.second;
            e[7] = entry.cdte_addr.msf.frame;
        }
        return true;
    }
    bool RawRead(const RawReadRequest& request, uint8_t* out, size_t length) override {
        if (!fd_.valid() || length < size_t(request.sectorCount) * kRawSectorBytes) return false;
        cdrom_read_audio ra {};
        // The offset counts 2048-byte sectors, so dividing by 2048 gives the LBA; each audio frame
        // read is 2352 bytes, which is why the length was checked against that size.
        ra.addr.lba = int(request.diskOffset / 2048);
        ra.addr_format = CDROM_LBA;
        ra.nframes = int(request.sectorCount);
        ra.buf = out;
        return ::ioctl(fd_.get(), CDROMREADAUDIO, &ra) >= 0;
    }

private:
    win32::UniqueFd fd_;
};
}  // namespace

std::unique_ptr<ICdRomBackend> CreateLinuxBackend() { return std::make_unique<LinuxBackend>(); }

}  // namespace cdrom
