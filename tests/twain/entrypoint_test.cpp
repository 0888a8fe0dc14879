// The source under a TWAIN 2 manager: DAT_ENTRYPOINT hands it the manager's entry point and
// memory functions, and every handle given across (capability containers both ways, the native
// image, handle buffers of memory transfers) goes through those functions. The test plays the
// manager with counted functions whose handles are not the blocks' addresses, so that a handle
// used as a pointer, or freed behind the manager's back, shows.
#include "platform/global_memory.h"
#include "datasource/capability_support.h"
#include "support/enabled_source.h"

namespace lumo::test {
namespace {

constexpr uint32_t kMagic = 0x4C554D4F;

struct Block {
    uint32_t magic;
    uint32_t size;
    alignas(std::max_align_t) uint8_t data[1];
};

struct Counts {
    int allocated = 0, freed = 0, locks = 0, unlocks = 0, bad = 0;
    std::vector<TW_UINT16> announced;
};
Counts counts;

Block* BlockOf(TW_HANDLE handle) {
    auto* block = static_cast<Block*>(handle);
    if (!block || block->magic != kMagic) {
        ++counts.bad;
        return nullptr;
    }
    return block;
}

TW_HANDLE LUMO_CALL Allocate(TW_UINT32 size) {
    auto* block = static_cast<Block*>(malloc(offsetof(Block, data) + size));
    block->magic = kMagic;
    block->size = size;
    memset(block->data, 0xA5, size);  // not cleared: the source must clear what it needs
    ++counts.allocated;
    return block;
}
void LUMO_CALL Free(TW_HANDLE handle) {
    if (Block* block = BlockOf(handle)) {
        ++counts.freed;
        block->magic = 0;
        free(block);
    }
}
TW_MEMREF LUMO_CALL Lock(TW_HANDLE handle) {
    Block* block = BlockOf(handle);
    if (block) ++counts.locks;
    return block ? block->data : nullptr;
}
void LUMO_CALL Unlock(TW_HANDLE handle) {
    if (BlockOf(handle)) ++counts.unlocks;
}
TW_UINT16 LUMO_CALL ManagerEntry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat,
                                 TW_UINT16 msg, TW_MEMREF) {
    if (dg == DG_CONTROL && dat == DAT_NULL) counts.announced.push_back(msg);
    return TWRC_SUCCESS;
}

TW_ENTRYPOINT Counted() {
    return TW_ENTRYPOINT{sizeof(TW_ENTRYPOINT),
                         reinterpret_cast<TW_MEMREF>(&ManagerEntry),
                         Allocate,
                         Free,
                         Lock,
                         Unlock};
}

class EntryPointTest : public SourceWithDriver {
  protected:
    void SetUp() override {
        SourceWithDriver::SetUp();
        counts = Counts{};
    }
    TW_UINT16 HandOver(TW_ENTRYPOINT entryPoints) {
        return source->Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entryPoints);
    }
    // A container the application builds with the manager's functions.
    TW_HANDLE ManagerContainer(const Container& c) {
        TW_HANDLE built = MakeContainer(c);
        const size_t bytes = c.conType == TWON_ONEVALUE ? sizeof(TW_ONEVALUE) : 0;
        TW_HANDLE handle = Allocate(TW_UINT32(bytes));
        memcpy(Lock(handle), platform::GlobalLock(built), bytes);
        Unlock(handle);
        platform::GlobalFree(built);
        return handle;
    }
    // What MSG_GET built, read through the manager's functions and freed with them.
    TW_UINT32 FirstItem(TW_UINT16 id, TW_UINT16 msg, TW_UINT16* conType) {
        TW_CAPABILITY cap{id, 0, nullptr};
        EXPECT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, msg, &cap), TWRC_SUCCESS) << id;
        *conType = cap.ConType;
        if (!cap.hContainer) return 0;
        const auto* block = static_cast<const uint8_t*>(Lock(cap.hContainer));
        TW_UINT32 first = 0;
        if (block) memcpy(&first, block + 2, sizeof first);  // Item, NumItems or MinValue
        Unlock(cap.hContainer);
        Free(cap.hContainer);
        return first;
    }
};

TEST_F(EntryPointTest, EveryHandleGoesThroughTheManagersFunctions) {
    TW_IDENTITY identity{};
    ASSERT_EQ(LoadedSource(Dir() / "probe", "LUMOA6.ds")
                  .Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &identity),
              TWRC_SUCCESS);
    EXPECT_TRUE(identity.SupportedGroups & DF_DS2);

    Open("PageWidth=8\nPageHeight=30\n");
    ASSERT_EQ(HandOver(Counted()), TWRC_SUCCESS);

    TW_UINT16 conType = 0;
    EXPECT_EQ(FirstItem(ICAP_XFERMECH, MSG_GET, &conType), 3u);  // NumItems
    EXPECT_EQ(conType, TWON_ENUMERATION);
    EXPECT_EQ(FirstItem(CAP_SUPPORTEDCAPS, MSG_GET, &conType), 24u);
    EXPECT_EQ(conType, TWON_ARRAY);
    FirstItem(ICAP_XRESOLUTION, MSG_GET, &conType);
    EXPECT_EQ(conType, TWON_RANGE);
    EXPECT_EQ(FirstItem(ICAP_PIXELTYPE, MSG_GETDEFAULT, &conType), TW_UINT32(TWPT_BW));

    // MSG_SET: the application's container is the manager's handle.
    TW_CAPABILITY set{ICAP_PIXELTYPE, TWON_ONEVALUE, ManagerContainer(One(TWTY_UINT16, TWPT_GRAY))};
    EXPECT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &set), TWRC_SUCCESS);
    Free(set.hContainer);
    EXPECT_EQ(FirstItem(ICAP_PIXELTYPE, MSG_GETCURRENT, &conType), TW_UINT32(TWPT_GRAY));

    // Announcements go through the manager's entry point: the application's window is none of
    // ours.
    int foreignWindow = 0;
    ASSERT_EQ(Enable(false, reinterpret_cast<platform::HWND>(&foreignWindow)), TWRC_SUCCESS);
    EXPECT_EQ(counts.announced, std::vector<TW_UINT16>{MSG_XFERREADY});

    // A memory strip into a handle buffer, then the native image as the manager's handle.
    TW_HANDLE strip = Allocate(8 * 10);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_HANDLE, 8 * 10, strip};
    EXPECT_EQ(source->Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_SUCCESS);
    const TW_UINT32 rows = xfer.Rows;
    EXPECT_EQ(rows, 9u);  // 30 rows fill ten-row buffers exactly: 9 each
    EXPECT_EQ(counts.locks, counts.unlocks);
    Pending(MSG_RESET);  // abandons the memory image
    Free(strip);

    ASSERT_EQ(Disable(), TWRC_SUCCESS);
    ASSERT_EQ(Enable(false, reinterpret_cast<platform::HWND>(&foreignWindow)), TWRC_SUCCESS);
    TW_HANDLE native = nullptr;
    ASSERT_EQ(source->Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &native), TWRC_XFERDONE);
    const auto* dib = static_cast<const uint8_t*>(Lock(native));
    ASSERT_NE(dib, nullptr);
    uint32_t header;
    int32_t height;
    memcpy(&header, dib, 4);
    memcpy(&height, dib + 8, 4);
    EXPECT_EQ(header, 40u);
    EXPECT_EQ(height, 30);
    Unlock(native);
    Free(native);
    Pending(MSG_ENDXFER);
    Disable();

    EXPECT_EQ(counts.bad, 0);
    EXPECT_EQ(counts.allocated, counts.freed);
    EXPECT_EQ(counts.locks, counts.unlocks);
    EXPECT_GE(counts.allocated, 8);
}

// A record without every function, or too short, is refused; the source keeps what it had and
// goes on with the platform's handles, which the application frees with free().
TEST_F(EntryPointTest, AnIncompleteEntryPointIsRefused) {
    Open();
    std::vector<TW_ENTRYPOINT> broken(6, Counted());
    broken[0].DSM_Entry = nullptr;
    broken[1].DSM_MemAllocate = nullptr;
    broken[2].DSM_MemFree = nullptr;
    broken[3].DSM_MemLock = nullptr;
    broken[4].DSM_MemUnlock = nullptr;
    broken[5].Size = sizeof(TW_UINT32) + sizeof(void*);
    for (size_t i = 0; i < broken.size(); ++i) {
        EXPECT_EQ(HandOver(broken[i]), TWRC_FAILURE) << i;
        EXPECT_EQ(source->Condition(), TWCC_BADVALUE) << i;
    }
    TW_CAPABILITY cap{ICAP_XFERMECH, 0, nullptr};
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
    EXPECT_EQ(TakeContainer(cap), Enum(TWTY_UINT16, {TWSX_MEMORY, TWSX_NATIVE, TWSX_FILE}));
    EXPECT_EQ(counts.allocated, 0);

    // A complete record is forgotten at the close: the next open may come from a 1.x manager.
    ASSERT_EQ(HandOver(Counted()), TWRC_SUCCESS);
    Close();
    Open();
    cap = TW_CAPABILITY{ICAP_XFERMECH, 0, nullptr};
    ASSERT_EQ(source->Call(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
    TakeContainer(cap);
    EXPECT_EQ(counts.allocated, 0);
}

}  // namespace
}  // namespace lumo::test
