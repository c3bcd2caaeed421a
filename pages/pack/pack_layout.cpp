/*
 * Holds the Pack page as one constant table of controls and has the compiler compare it with the
 * parameter table. Small helpers turn enum values into the plain number stored with a control, and
 * ParameterField also takes the accessible name from the parameter table, so that text has one
 * source. A static_assert then walks the finished array and checks each parameter's field against
 * the entries right before and after it. PackLayout hands the array out as a read-only span.
 */
#include "pages/pack/pack_layout.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/translatable.h"
#include "pages/pack/pack_logic.h"

namespace kelvaro::pack {
namespace {

// Gives the number kept in LayoutItem::ref. Numbers from different enums may coincide, so a reader
// has to look at kind before turning ref back into an enum value.
constexpr int F(PackField f) {
    return static_cast<int>(f);
}
// A parameter's field, named with its caption in the parameter table.
constexpr LayoutItem ParameterField(PackField f, DluBox box, bool hidden = false) {
    // The visible caption is null because the text beside the field is a Label entry of its own.
    // The accessible name follows the table's caption, so a parameter renamed there is renamed
    // here too, and the build check then compares its label with the new text. ParameterOf has to
    // stay constexpr, since kLayout is evaluated by the compiler.
    return {Kind::Field, nullptr, box, hidden, ParameterOf(f).caption, F(f)};
}
constexpr int L(PartitionList l) {
    return static_cast<int>(l);
}
constexpr int E(EnableBox b) {
    return static_cast<int>(b);
}
// Both buttons of a pair carry the same number; kind alone tells READ from WRITE.
constexpr int B(ButtonPair p) {
    return static_cast<int>(p);
}

// The order matters twice: it is the tab order, and each parameter's field must stand directly
// between its label and its unit, or the static_assert below stops the build. A group comes before
// the controls drawn inside it. Fields in a group are 12 units high and 13 apart, and a label
// starts 2 units below its field's top: a field at y 120 has its label at 122 and the next field
// at 133. Since the buttons all show READ or WRITE, their accessible names add the section. Hidden
// entries may share a box with visible ones.
constexpr LayoutItem kLayout[] = {
    // Left column: Voltage Monitor and Temperature Control with their buttons, then Voltage control.
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Voltage Monitor"), {4, 2, 140, 47}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "7731"), {62, 11, 30, 8}, true, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "5533"), {100, 11, 30, 8}, true, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CellPartition"), {10, 22, 50, 8}, false, nullptr, -1},
    {Kind::PartitionList, nullptr, {62, 20, 34, 12}, false, "CellPartition", L(PartitionList::Main)},
    {Kind::PartitionList, nullptr, {100, 20, 34, 12}, true, "Voltage Monitor 5533", L(PartitionList::Companion)},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CellScanDelay"), {10, 35, 50, 8}, true, nullptr, -1},
    ParameterField(PackField::CellScanDelay, {62, 33, 34, 12}, true),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {99, 35, 12, 8}, true, nullptr, -1},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Temperature Control"), {4, 51, 140, 27}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "xTemp Lower Limit"), {10, 63, 60, 8}, false, nullptr, -1},
    ParameterField(PackField::xTempLowerLimit, {72, 61, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "\u00b0C"), {111, 63, 12, 8}, false, nullptr, -1},
    {Kind::ReadButton,
     "READ",
     {20, 81, 50, 14},
     false,
     "Voltage Monitor and Temperature Control READ",
     B(ButtonPair::VoltageAndTemperature)},
    {Kind::WriteButton,
     "WRITE",
     {78, 81, 50, 14},
     false,
     "Voltage Monitor and Temperature Control WRITE",
     B(ButtonPair::VoltageAndTemperature)},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Voltage control"), {4, 99, 140, 193}, false, nullptr, -1},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Over Voltage"), {10, 109, 128, 65}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Voltage TripLevel"), {16, 122, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::OVTripLevel, {74, 120, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "V"), {113, 122, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Voltage TripTime"), {16, 135, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::OVTripTime, {74, 133, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {113, 135, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Recovery Level"), {16, 148, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::OVRecoveryLevel, {74, 146, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "V"), {113, 148, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Recovery Time"), {16, 161, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::OVRecoveryTime, {74, 159, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {113, 161, 12, 8}, false, nullptr, -1},
    // Unused: hidden over the recovery rows.
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "DVdt CFETon"), {16, 148, 56, 8}, true, nullptr, -1},
    {Kind::Field, nullptr, {74, 146, 36, 12}, true, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "DVdt CFEToff"), {16, 161, 56, 8}, true, nullptr, -1},
    {Kind::Field, nullptr, {74, 159, 36, 12}, true, nullptr, -1},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Under Voltage"), {10, 176, 128, 91}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Voltage TripLevel"), {16, 189, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::UVTripLevel, {74, 187, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "V"), {113, 189, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Voltage TripTime"), {16, 202, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::UVTripTime, {74, 200, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {113, 202, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Recovery Level"), {16, 215, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::UVRecoveryLevel, {74, 213, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "V"), {113, 215, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Recovery Time"), {16, 228, 56, 8}, false, nullptr, -1},
    ParameterField(PackField::UVRecoveryTime, {74, 226, 36, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {113, 228, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Sleep Level"), {16, 241, 56, 8}, false, nullptr, -1},
    {Kind::FixedText, KELVARO_TR_NOOP("kelvaro::pack", "2.3"), {76, 241, 34, 8}, false, nullptr, -1},
    {Kind::Field, nullptr, {74, 239, 36, 12}, true, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "V"), {113, 241, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "Sleep Time"), {16, 254, 56, 8}, false, nullptr, -1},
    {Kind::FixedText, KELVARO_TR_NOOP("kelvaro::pack", "1.0"), {76, 254, 34, 8}, false, nullptr, -1},
    {Kind::Field, nullptr, {74, 252, 36, 12}, true, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {113, 254, 12, 8}, false, nullptr, -1},
    {Kind::ReadButton,
     KELVARO_TR_NOOP("kelvaro::pack", "READ"),
     {20, 272, 50, 14},
     false,
     "Voltage control READ",
     B(ButtonPair::VoltageControl)},
    {Kind::WriteButton,
     KELVARO_TR_NOOP("kelvaro::pack", "WRITE"),
     {78, 272, 50, 14},
     false,
     "Voltage control WRITE",
     B(ButtonPair::VoltageControl)},
    // Right column: Over Current Control, Cell Balance Control, Power Management.
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Over Current Control"), {148, 2, 138, 122}, false, nullptr, -1},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Discharge/Short Circuit"), {154, 12, 126, 49}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "LoadMonitor"), {160, 22, 60, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "OnTime"), {160, 34, 44, 8}, false, nullptr, -1},
    ParameterField(PackField::LoadMonitorOnTime, {206, 32, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {249, 34, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "OffTime"), {160, 47, 44, 8}, false, nullptr, -1},
    ParameterField(PackField::LoadMonitorOffTime, {206, 45, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {249, 47, 12, 8}, false, nullptr, -1},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Charge"), {154, 63, 126, 39}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "WaitTime"), {160, 76, 44, 8}, false, nullptr, -1},
    ParameterField(PackField::ChargeWaitTime, {206, 74, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {249, 76, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "RetestTime"), {160, 89, 44, 8}, false, nullptr, -1},
    ParameterField(PackField::ChargeRetestTime, {206, 87, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {249, 89, 12, 8}, false, nullptr, -1},
    {Kind::ReadButton,
     KELVARO_TR_NOOP("kelvaro::pack", "READ"),
     {164, 105, 50, 14},
     false,
     "Over Current Control READ",
     B(ButtonPair::OverCurrent)},
    {Kind::WriteButton,
     KELVARO_TR_NOOP("kelvaro::pack", "WRITE"),
     {222, 105, 50, 14},
     false,
     "Over Current Control WRITE",
     B(ButtonPair::OverCurrent)},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Cell Balance Control"), {148, 128, 138, 134}, false, nullptr, -1},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Enable CB"), {154, 137, 126, 25}, false, nullptr, -1},
    {Kind::EnableBox,
     KELVARO_TR_NOOP("kelvaro::pack", "Charge"),
     {162, 148, 50, 10},
     false,
     "Enable CB Charge",
     E(EnableBox::Charge)},
    {Kind::EnableBox,
     KELVARO_TR_NOOP("kelvaro::pack", "Discharge"),
     {216, 148, 58, 10},
     false,
     "Enable CB Discharge",
     E(EnableBox::Discharge)},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CBOnTime"), {156, 167, 58, 8}, false, nullptr, -1},
    ParameterField(PackField::CBOnTime, {216, 165, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {259, 167, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CBOffTime"), {156, 180, 58, 8}, false, nullptr, -1},
    ParameterField(PackField::CBOffTime, {216, 178, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "S"), {259, 180, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CBCellMinDeltaV"), {156, 193, 58, 8}, false, nullptr, -1},
    ParameterField(PackField::CBCellMinDeltaV, {216, 191, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "mV"), {259, 193, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CBCellMaxDeltaV"), {156, 206, 58, 8}, false, nullptr, -1},
    ParameterField(PackField::CBCellMaxDeltaV, {216, 204, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "mV"), {259, 206, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CBOverTemp"), {156, 219, 58, 8}, false, nullptr, -1},
    ParameterField(PackField::CBOverTemp, {216, 217, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "\u00b0C"), {259, 219, 12, 8}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "CBUnderTemp"), {156, 232, 58, 8}, false, nullptr, -1},
    ParameterField(PackField::CBUnderTemp, {216, 230, 40, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "\u00b0C"), {259, 232, 12, 8}, false, nullptr, -1},
    {Kind::ReadButton,
     KELVARO_TR_NOOP("kelvaro::pack", "READ"),
     {164, 245, 50, 14},
     false,
     "Cell Balance Control READ",
     B(ButtonPair::CellBalance)},
    {Kind::WriteButton,
     KELVARO_TR_NOOP("kelvaro::pack", "WRITE"),
     {222, 245, 50, 14},
     false,
     "Cell Balance Control WRITE",
     B(ButtonPair::CellBalance)},
    {Kind::Group, KELVARO_TR_NOOP("kelvaro::pack", "Power Management"), {148, 266, 138, 27}, false, nullptr, -1},
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "OnTime"), {154, 279, 26, 8}, false, nullptr, -1},
    ParameterField(PackField::PowerManagementOnTime, {182, 277, 24, 12}),
    {Kind::Label, KELVARO_TR_NOOP("kelvaro::pack", "M"), {209, 279, 12, 8}, false, nullptr, -1},
    {Kind::ReadButton,
     KELVARO_TR_NOOP("kelvaro::pack", "READ"),
     {220, 276, 30, 14},
     false,
     "Power Management READ",
     B(ButtonPair::PowerManagement)},
    {Kind::WriteButton,
     KELVARO_TR_NOOP("kelvaro::pack", "WRITE"),
     {252, 276, 30, 14},
     false,
     "Power Management WRITE",
     B(ButtonPair::PowerManagement)},
};

// ---- what the build checks against the parameter table ----

constexpr bool Same(std::string_view a, std::string_view b) {
    // Compares the characters; == on two const char* would compare addresses, which does not tell
    // whether the texts are equal. Neither argument may be null, because string_view finds the
    // length by reading up to the terminator.
    return a == b;
}

// The field's label shows the caption, or its end after the group's name.
constexpr bool LabelFits(const LayoutItem& label, const ParameterDescriptor& p) {
    // The entry before a field can be of another kind, and some kinds have a null caption. Both
    // tests come first because a string_view must not be built from a null pointer.
    if (label.kind != Kind::Label || label.caption == nullptr) return false;
    const std::string_view caption = p.caption;
    const std::string_view text = label.caption;
    // The size test keeps the unsigned subtraction from wrapping, and the space test makes the
    // match begin at a whole word. With a caption of "Over Voltage Recovery Level" (27 characters)
    // and a label of "Recovery Level" (14), the index is 27 - 14 - 1 = 12, the space after "Over
    // Voltage", so the label fits. A label of "covery Level" ends the caption too, but the
    // character before it is an "e", so it is refused.
    return caption == text || (caption.size() > text.size() && caption.ends_with(text) &&
                               caption[caption.size() - text.size() - 1] == ' ');
}

// The label after the field shows the table's unit; the page writes seconds as "S".
constexpr bool UnitFits(const LayoutItem& unit, const ParameterDescriptor& p) {
    if (unit.kind != Kind::Label || unit.caption == nullptr) return false;
    // Seconds are the one unit translated: "s" in the table expects "S" on the page. Other units
    // must match letter for letter, so "mV" needs "mV", and the "M" of Power Management has to be
    // "M" in the table as well.
    return Same(unit.caption, Same(p.unit, "s") ? "S" : p.unit);
}

// Every field of the table has one field on the page, between its label and
// its unit, all three shown or all three hidden.
constexpr bool FieldsFollowTheTable() {
    constexpr std::size_t n = std::size(kLayout);
    // Runs over the numbers 0 to kPackFieldCount - 1, so the PackField values have to start at 0
    // and leave no gaps for the casts here to name real fields.
    for (int f = 0; f < kPackFieldCount; ++f) {
        int found = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const LayoutItem& item = kLayout[i];
            // The spare fields carry ref -1, which equals no f, so they are not counted and need
            // neither label nor unit.
            if (item.kind != Kind::Field || item.ref != f) continue;
            ++found;
            const ParameterDescriptor& p = ParameterOf(static_cast<PackField>(f));
            // The two edge tests come before the neighbours are touched: a field in the first or
            // last place lacks its label or its unit, and reading the neighbour there would leave
            // the array.
            if (i == 0 || i + 1 == n || !LabelFits(kLayout[i - 1], p) || !UnitFits(kLayout[i + 1], p)) return false;
            // A row is hidden as a whole. CellScanDelay, for one, is hidden together with its
            // label and its "S"; showing the field alone would fail here.
            if (kLayout[i - 1].hidden != item.hidden || kLayout[i + 1].hidden != item.hidden) return false;
        }
        // 0 means the page has no field for the parameter, 2 or more that it is entered more than
        // once.
        if (found != 1) return false;
    }
    // The loop above looks for known numbers and would pass over a field whose ref is too large,
    // so such refs are caught separately. -1 stays allowed for the spare fields.
    for (const LayoutItem& item : kLayout)
        if (item.kind == Kind::Field && item.ref >= kPackFieldCount) return false;
    return true;
}
// Evaluated by the compiler, so a layout that drifts from the parameter table does not build. A
// new parameter needs its label, field and unit added to kLayout in the same change. The check
// covers the fields and their neighbours; positions, buttons, lists and check boxes are outside
// it.
static_assert(FieldsFollowTheTable(),
              "a Pack field is missing, doubled, or without its label and unit as the parameter table gives them");

}  // namespace

// The span points into an array with static storage, so it stays valid for the whole run and
// callers need not copy the items.
std::span<const LayoutItem> PackLayout() {
    return kLayout;
}

}  // namespace kelvaro::pack
