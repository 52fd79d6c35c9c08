// What a companion may do to its POSIX object while the driver holds it:
// shorten it, re-create it with O_TRUNC, or unlink it and create a new one
// under the same name. None of it may fault, and the driver follows.
#include "provider/provider_link.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/shared_memory.h"

namespace morvane {
namespace {

using std::chrono::milliseconds;

// The companion's side, with the system calls a companion would make.
class CompanionObject {
public:
    explicit CompanionObject(const std::string& objectName, mode_t mode = 0600) : name(objectName) {
        fd = shm_open(name.c_str(), O_CREAT | O_RDWR, mode);
        fchmod(fd, mode);  // past the umask
        Resize(kProviderBlockSize);
    }
    ~CompanionObject() {
        if (fd >= 0) close(fd);
    }
    CompanionObject(const CompanionObject&) = delete;
    CompanionObject& operator=(const CompanionObject&) = delete;

    bool Valid() const { return fd >= 0; }
    void Resize(off_t size) { ASSERT_EQ(ftruncate(fd, size), 0); }
    void Put(std::size_t offset, const void* bytes, std::size_t size) {
        ASSERT_EQ(pwrite(fd, bytes, size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    }
    void PutIpd(float ipd) { Put(offsetof(ProviderData, ipd), &ipd, sizeof ipd); }
    float HapticAmplitude() const {
        float value = -1.0f;
        pread(fd, &value, sizeof value, kRightRecordOffset + kHapticAmplitudeInRecord);
        return value;
    }
    off_t Size() const {
        struct stat status {};
        fstat(fd, &status);
        return status.st_size;
    }

private:
    std::string name;
    int fd = -1;
};

class ProviderLinkTest : public ::testing::Test {
protected:
    void SetUp() override { shm_unlink(objectName.c_str()); }
    void TearDown() override { shm_unlink(objectName.c_str()); }

    const std::string name = "Local\\morvane-link-test-" + std::to_string(getpid());
    const std::string objectName = "/morvane-link-test-" + std::to_string(getpid());
};

TEST_F(ProviderLinkTest, AShortenedObjectKeepsTheLastWholeContentsAndIsFollowedWhenWholeAgain) {
    CompanionObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    companion.PutIpd(0.061f);
    link.Refresh();
    ASSERT_EQ(link.Get(&ProviderData::ipd), 0.061f);

    // Each length a companion passes through: nothing, a part, all but one byte.
    for (off_t size : {0, 100, kProviderBlockSize - 1}) {
        SCOPED_TRACE(size);
        companion.Resize(size);
        link.Refresh();  // would be SIGBUS through the view
        EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f);
        const float amplitude = 0.5f;
        const std::size_t offset = kRightRecordOffset + kHapticAmplitudeInRecord;
        EXPECT_EQ(link.Write(offset, &amplitude, sizeof amplitude), offset + sizeof amplitude <= std::size_t(size));
        EXPECT_EQ(companion.Size(), size) << "a write does not grow the object back";
    }
    companion.Resize(kProviderBlockSize);
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.0f) << "the whole object's new contents";
    companion.PutIpd(0.066f);
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.066f);
    const float amplitude = 0.25f;
    EXPECT_TRUE(link.Write(kRightRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_EQ(companion.HapticAmplitude(), 0.25f);
}

TEST_F(ProviderLinkTest, RefreshesAreRateLimitedUntilTheNextWrite) {
    CompanionObject companion(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    companion.PutIpd(0.061f);
    link.Refresh(std::chrono::hours(1));
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.0f) << "Open read the object a moment ago";
    const float amplitude = 0.5f;
    link.Write(kLeftRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude);
    link.Refresh(std::chrono::hours(1));
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f);
    EXPECT_EQ(link.Get(&ProviderData::left).hapticAmplitude, 0.5f);
}

TEST_F(ProviderLinkTest, ANewObjectUnderTheNameIsAttachedAndARefusedOneIsReportedOnce) {
    auto companion = std::make_unique<CompanionObject>(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None) << "still the same object";

    shm_unlink(objectName.c_str());
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None) << "a name that is gone";
    companion->PutIpd(0.061f);
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f) << "the unlinked object is still read";

    // Group-writable: refused with the message of a failed start, once.
    companion = std::make_unique<CompanionObject>(objectName, 0660);
    companion->PutIpd(0.062f);
    std::string refusal;
    EXPECT_EQ(link.FollowName(milliseconds(0), &refusal), ProviderLink::NameChange::Refused);
    EXPECT_EQ(refusal, "Create memory map failed.");
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None);
    link.Refresh();
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.061f) << "the refused object is not read";

    shm_unlink(objectName.c_str());
    companion = std::make_unique<CompanionObject>(objectName);
    companion->PutIpd(0.063f);
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::Attached);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.063f);
    const float amplitude = 0.75f;
    EXPECT_TRUE(link.Write(kRightRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_EQ(companion->HapticAmplitude(), 0.75f) << "writes reach the new object";
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None);
}

TEST_F(ProviderLinkTest, NameChecksAreRateLimited) {
    CompanionObject first(objectName);
    ProviderLink link;
    link.Open(name.c_str(), kProviderBlockSize);
    EXPECT_EQ(link.FollowName(std::chrono::hours(1)), ProviderLink::NameChange::None);
    shm_unlink(objectName.c_str());
    CompanionObject second(objectName);
    EXPECT_EQ(link.FollowName(std::chrono::hours(1)), ProviderLink::NameChange::None) << "checked a moment ago";
}

TEST_F(ProviderLinkTest, APlainBlockIsReadAndWrittenAsItStands) {
    ProviderData block{};
    block.ipd = 0.06f;
    ProviderLink link(&block);
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.06f);
    block.ipd = 0.07f;
    EXPECT_EQ(link.Get(&ProviderData::ipd), 0.07f);
    const float amplitude = 1.0f;
    EXPECT_TRUE(link.Write(kLeftRecordOffset + kHapticAmplitudeInRecord, &amplitude, sizeof amplitude));
    EXPECT_EQ(block.left.hapticAmplitude, 1.0f);
    EXPECT_FALSE(link.Write(sizeof block - 2, &amplitude, sizeof amplitude)) << "past the block";
    EXPECT_EQ(link.FollowName(milliseconds(0)), ProviderLink::NameChange::None);
}

}  // namespace
}  // namespace morvane
