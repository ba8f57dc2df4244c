// Hosts built from other sources call devices through vtable slots, so the
// order of the device's virtual interface is a binary contract.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "device/yd2010.h"
#include "tests/support/vtable_slot.h"

namespace {

using LoadText = int (VDeviceInterface::*)(const std::string&);
using LoadBytes = int (YD2010::Base::*)(const unsigned char*, int);

// The position of an entry in the list is the slot it must have, counted from 0 for Get_Value to
// 34 for GenJsonData. A destructor's address cannot be taken, so its two entries are plain
// constants that keep Reset at 10 and the entries after it in step. The casts pick one overload of
// LoadFromCache each, as the bare name would be ambiguous.
TEST(VtableOrder, EveryVirtualOperationHasItsSlot) {
    // The destructor takes two slots (complete and deleting) after UseControllerDb.
    const std::vector<std::pair<const char*, std::ptrdiff_t>> slots = {
        {"Get_Value", vtable_slot(&YD2010::Get_Value)},
        {"LoadFromCache(text)",
         vtable_slot(static_cast<LoadText>(&VDeviceInterface::LoadFromCache))},
        {"LoadFromCache(bytes)", vtable_slot(static_cast<LoadBytes>(&YD2010::Base::LoadFromCache))},
        {"DataId", vtable_slot(&YD2010::DataId)},
        {"DeviceType", vtable_slot(&YD2010::DeviceType)},
        {"DeviceIoControl", vtable_slot(&YD2010::DeviceIoControl)},
        {"RoundDone", vtable_slot(&YD2010::RoundDone)},
        {"UseControllerDb", vtable_slot(&YD2010::UseControllerDb)},
        {"~destructor (complete)", 8},
        {"~destructor (deleting)", 9},
        {"Reset", vtable_slot(&YD2010::Reset)},
        {"InitV", vtable_slot(&YD2010::InitV)},
        {"Init", vtable_slot(&YD2010::Init)},
        {"InitSetting", vtable_slot(&YD2010::InitSetting)},
        {"IsSupportDevice", vtable_slot(&YD2010::IsSupportDevice)},
        {"GetChildVDevice", vtable_slot(&YD2010::GetChildVDevice)},
        {"GetAllChildVDevices", vtable_slot(&YD2010::GetAllChildVDevices)},
        {"SendSP", vtable_slot(&YD2010::SendSP)},
        {"SendDelayData", vtable_slot(&YD2010::SendDelayData)},
        {"SendDoData", vtable_slot(&YD2010::SendDoData)},
        {"ReadDi", vtable_slot(&YD2010::ReadDi)},
        {"ReadAi", vtable_slot(&YD2010::ReadAi)},
        {"Get_SP_Value", vtable_slot(&YD2010::Get_SP_Value)},
        {"RefreshStatus", vtable_slot(&YD2010::RefreshStatus)},
        {"process", vtable_slot(&YD2010::process)},
        {"IsProcessing", vtable_slot(&YD2010::IsProcessing)},
        {"IsStalled", vtable_slot(&YD2010::IsStalled)},
        {"SendData", vtable_slot(&YD2010::SendData)},
        {"SendParityData", vtable_slot(&YD2010::SendParityData)},
        {"OpenPort", vtable_slot(&YD2010::OpenPort)},
        {"ClosePort", vtable_slot(&YD2010::ClosePort)},
        {"process_payload", vtable_slot(&YD2010::process_payload)},
        {"on_error", vtable_slot(&YD2010::on_error)},
        {"RunCheckThreshold", vtable_slot(&YD2010::RunCheckThreshold)},
        {"GenJsonData", vtable_slot(&YD2010::GenJsonData)},
    };
    // A virtual function inserted in the middle moves the later ones up by one, so the first name
    // reported is the place where the order changed. A host built against the old order would then
    // call the wrong function without any link error.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i].second, static_cast<std::ptrdiff_t>(i)) << slots[i].first;
    }
}

// vtable_slot gives -1 for a function that is not virtual. Making one of these virtual would give
// it a slot, and if it were declared ahead of existing virtual functions, it would shift theirs.
TEST(VtableOrder, HelpersThatTheHostDoesNotCallThroughTheVtableAreNotVirtual) {
    EXPECT_EQ(vtable_slot(&YD2010::SaveDeviceHistory), -1);
    EXPECT_EQ(vtable_slot(&YD2010::DoBatchCheckThreshold), -1);
    EXPECT_EQ(vtable_slot(&YD2010::modbus_read_registers), -1);
}

}  // namespace
