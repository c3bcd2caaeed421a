/*
 * Turns a controller parameter between the forms it takes: typed text, value in units, register
 * count and register bytes. Going out, TakeFieldText or CountFromUnits checks the range and yields
 * a count, which StoreCount keeps and CountToBytes lays out for the register. Coming back,
 * CountFromBytes or KeptCount gives a count that FormatCount turns into text. No function keeps
 * state; the row passed in decides everything, so the static assertions stop the build when the
 * table breaks a rule these conversions rely on.
 */
#include "pages/pack/parameter_table.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "board_writes/controller_writes.h"
#include "pages/pack/field_number.h"

namespace kelvaro::pack {
namespace {

using Block = FirmwareParameterBlock;

// ---- what the build checks of every row ----

constexpr bool Same(const char* a, const char* b) {
    return std::string_view(a) == std::string_view(b);
}

constexpr bool SameSlot(const Slot& a, const Slot& b) {
    return a.u8 == b.u8 && a.u16 == b.u16 && a.s16 == b.s16;
}

// A row's own fields agree with each other: a width of one or two bytes, a
// kept value whose type is the register's, a field exactly for group members.
constexpr bool RowIsWhole(const ParameterDescriptor& p) {
    if (p.name == nullptr || p.caption == nullptr || *p.name == 0) return false;
    if (p.width != 1 && p.width != 2) return false;
    if (p.slot.u8 && p.width != 1) return false;
    if ((p.slot.u16 || p.slot.s16) && p.width != 2) return false;
    if (p.slot.s16 && !p.isSigned) return false;
    if (p.slot.u16 && p.isSigned) return false;
    if (int(p.slot.u8 != nullptr) + int(p.slot.u16 != nullptr) + int(p.slot.s16 != nullptr) > 1) return false;
    if ((p.group == ParameterGroup::None) != (p.field == kNoField)) return false;
    if (p.field != kNoField && (p.field < 0 || p.field >= kPackFieldCount)) return false;
    // Only kept values go into the image: it is built from FirmwareParameters.
    if ((p.imageOffset != kNotInImage) != p.slot.Kept()) return false;
    // Decimals need Conversion::Real, but not the other way round: CBOnTime is Real and shows no
    // decimals.
    return p.decimals == 0 || p.conversion == Conversion::Real;
}

constexpr bool EveryRowIsWhole() {
    for (const ParameterDescriptor& p : kParameters)
        if (!RowIsWhole(p)) return false;
    return true;
}

// No two rows share a name, a register or a slot.
constexpr bool RowsAreDistinct() {
    for (std::size_t i = 0; i < kParameters.size(); ++i)
        for (std::size_t j = i + 1; j < kParameters.size(); ++j) {
            const ParameterDescriptor& a = kParameters[i];
            const ParameterDescriptor& b = kParameters[j];
            if (Same(a.name, b.name) || a.reg == b.reg) return false;
            // Rows that are not kept have all-null slots, which would compare equal (CellScanDelay
            // and PowerManagementOnTime), so only kept rows are compared.
            if (a.slot.Kept() && SameSlot(a.slot, b.slot)) return false;
        }
    return true;
}

constexpr bool EveryFieldHasOneRow() {
    for (int f = 0; f < kPackFieldCount; ++f) {
        int rows = 0;
        // kNoField is -1 and f starts at 0, so rows without a field are never counted.
        for (const ParameterDescriptor& p : kParameters) rows += p.field == f ? 1 : 0;
        if (rows != 1) return false;
    }
    return true;
}

constexpr int KeptRows() {
    int kept = 0;
    for (const ParameterDescriptor& p : kParameters) kept += p.slot.Kept() ? 1 : 0;
    return kept;
}

// The members of an aggregate, counted by how many values brace it.
struct AnyValue {
    template <typename T>
    constexpr operator T() const;  // NOLINT(google-explicit-constructor): only ever unevaluated
};
template <typename T, typename... Values>
constexpr std::size_t MemberCount() {
    // Tries to brace T with one value more than last time and recurses while that compiles. An
    // aggregate of three members takes one, two and three values but not four, so the result is 3.
    if constexpr (requires { T{Values{}..., AnyValue{}}; })
        return MemberCount<T, Values..., AnyValue>();
    else
        return sizeof...(Values);
}

static_assert(EveryRowIsWhole(), "a parameter row contradicts itself (width, slot type, sign, field, image place)");
static_assert(RowsAreDistinct(), "two parameter rows share a name, a register or a slot");
static_assert(EveryFieldHasOneRow(), "a PackField has no row, or more than one");
// With the slots distinct, this makes every member of FirmwareParameterBlock some row's slot.
static_assert(MemberCount<FirmwareParameterBlock>() == static_cast<std::size_t>(KeptRows()),
              "FirmwareParameterBlock and the kept rows differ");

}  // namespace

std::span<const ParameterDescriptor> ParameterTable() {
    return kParameters;
}

// A whole row has at most one slot pointer set, so the order of the tests does not matter. The 0
// for a row without a slot looks the same as a kept 0; check Kept() first where that matters.
int32_t KeptCount(const Block& b, const ParameterDescriptor& p) {
    if (p.slot.u8) return b.*p.slot.u8;
    if (p.slot.u16) return b.*p.slot.u16;
    if (p.slot.s16) return b.*p.slot.s16;
    return 0;
}

// The casts cut silently: 256 stored through a u8 slot would become 0. A row without a slot stores
// nothing.
void StoreCount(Block& b, const ParameterDescriptor& p, int64_t v) {
    if (p.slot.u8)
        b.*p.slot.u8 = static_cast<uint8_t>(v);
    else if (p.slot.u16)
        b.*p.slot.u16 = static_cast<uint16_t>(v);
    else if (p.slot.s16)
        b.*p.slot.s16 = static_cast<int16_t>(v);
}

void CountToBytes(int64_t count, const ParameterDescriptor& p, uint8_t bytes[2]) {
    board_writes::CountToBytes(count, p.width, bytes);
}

// For width 1 the second byte is not read. For width 2 the bytes FFH F6H give 65526, or -10 when
// the row is signed, because the cast to int16_t extends the sign.
int32_t CountFromBytes(const ParameterDescriptor& p, const uint8_t bytes[2]) {
    if (p.width == 1) return bytes[0];
    const auto raw = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return p.isSigned ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
}

// The factor is a double, so the division keeps the fraction: count 255 at factor 20 is 12.75.
double CountToUnits(const ParameterDescriptor& p, int32_t count) {
    return count / p.factor;
}

std::string FormatCount(const ParameterDescriptor& p, int32_t count) {
    return p.decimals == 0 ? FormatInt(count) : FormatFixed(CountToUnits(p, count), p.displayWidth, p.decimals);
}

// The limits are in units, not counts. With min 0 excluded, as for CBOnTime, 0 is refused and
// 65535 taken. NaN fails the comparisons and is refused.
bool InRange(const ParameterDescriptor& p, double v) {
    return (p.minExcluded ? v > p.min : v >= p.min) && v <= p.max;
}

TakenCount TakeFieldText(const ParameterDescriptor& p, const std::string& text) {
    if (p.conversion == Conversion::Int) {
        const ScannedInt t = ScanInt(text);
        if (t.kind == Scanned::None) return {};
        // A number that does not fit the scanned type gets the same outcome as one outside the
        // row's limits, so the caller has one case to report.
        if (t.kind == Scanned::Unfit || !InRange(p, t.value)) return {Outcome::OutOfRange};
        return {Outcome::Accepted, t.value};
    }
    const ScannedFloat t = ScanFloat(text);
    if (t.kind == Scanned::None) return {};
    if (t.kind == Scanned::Unfit || !InRange(p, t.value)) return {Outcome::OutOfRange};
    return {Outcome::Accepted, ToCount(t.value, p.factor)};
}

// The first test is written negated so that NaN is refused along with huge values, before any
// cast.
std::optional<int64_t> CountFromUnits(const ParameterDescriptor& p, double value) {
    // Far outside every range, and beyond what a float or a count holds.
    if (!(std::fabs(value) < 1e9)) return std::nullopt;
    if (p.conversion == Conversion::Int) {
        // Checked before the fraction is dropped: for xTempLowerLimit 299.9 becomes 299, while
        // 300.4 is refused and not cut to 300.
        if (!InRange(p, value)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    // Narrowed before the range check, so limit and count see the same value: 25.5000001 rounds to
    // 25.5 as a float and passes a maximum of 25.5.
    const auto x = static_cast<float>(value);
    if (!InRange(p, x)) return std::nullopt;
    return ToCount(x, p.factor);
}

}  // namespace kelvaro::pack
