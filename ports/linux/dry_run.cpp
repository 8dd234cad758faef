// The dry run's gate in front of SG_IO: a packet the core's gate does not let
// through never reaches the kernel.
#include "ports/linux/dry_run.h"

#include "ports/passthrough/dry_run.h"

#include <cerrno>

namespace sg {

namespace {

class InquiryOnly : public PassThrough {
  public:
    explicit InquiryOnly(std::unique_ptr<PassThrough> drives) : drives_(std::move(drives)) {}

    int open(const std::string &path, int flags) override { return drives_->open(path, flags); }
    int io(int fd, sg_io_hdr_t &header) override {
        const bool data_out = header.dxfer_direction == SG_DXFER_TO_DEV ||
                              header.dxfer_direction == SG_DXFER_TO_FROM_DEV;
        if (header.cmd_len == 0 || !passthrough::may_reach_drive(header.cmdp, data_out)) {
            errno = EPERM;
            return -1;
        }
        return drives_->io(fd, header);
    }
    void close(int fd) override { drives_->close(fd); }

  private:
    std::unique_ptr<PassThrough> drives_;
};

} // namespace

std::unique_ptr<PassThrough> inquiry_only(std::unique_ptr<PassThrough> drives) {
    return std::make_unique<InquiryOnly>(std::move(drives));
}

} // namespace sg
