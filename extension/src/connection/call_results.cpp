// call_results.cpp - the table of what each answer means to each kind of call (see
// call_results.h).
#include "connection/call_results.h"

#include "base/quoted_text.h"

#include <cstddef>
#include <initializer_list>

namespace bfile {

namespace {

using Set = unsigned;

constexpr Set set_of(std::initializer_list<Outcome> outcomes) {
    Set set = 0;
    for (Outcome outcome : outcomes) {
        set |= 1U << static_cast<unsigned>(outcome);
    }
    return set;
}

static_assert(kOutcomeCount <= 32, "a set of outcomes is one unsigned");

using O = Outcome;

constexpr char kResolve[] = "cannot resolve";
constexpr char kLookUp[] = "cannot look up";
constexpr char kOpen[] = "cannot open";
constexpr char kRead[] = "cannot read";

} // namespace

constexpr CallRow kCallRows[] = {
    {CallKind::FullPath, kResolve, set_of({O::Found}), set_of({O::Unmapped})},
    {CallKind::LookUpSize, kLookUp, set_of({O::Found}), set_of({O::Unmapped, O::Missing})},
    {CallKind::LookUpPresence, kLookUp, set_of({O::Found}),
     set_of({O::Unmapped, O::Missing, O::Denied})},
    {CallKind::Open, kOpen, set_of({O::Found}), set_of({O::Unmapped, O::Missing})},
    {CallKind::Read, kRead, set_of({O::Found}), 0},
    {CallKind::Status, kOpen,
     set_of({O::Found, O::Missing, O::Denied, O::Failed, O::Offline, O::Refused, O::Unmapped,
             O::Changed}),
     0},
    {CallKind::List, "cannot list the directory of alias", set_of({O::Found}), 0},
    {CallKind::CHandle, kResolve, set_of({O::Found}), set_of({O::Unmapped, O::Unresolved})},
    {CallKind::CExists, kLookUp, set_of({O::Found}), set_of({O::Unmapped, O::Missing, O::Denied})},
    {CallKind::CSize, kLookUp, set_of({O::Found}), 0},
    {CallKind::COpen, kOpen, set_of({O::Found}), set_of({O::Unmapped, O::Missing})},
    {CallKind::CRead, kRead, set_of({O::Found}), 0},
};

namespace {

constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < sizeof kCallRows / sizeof kCallRows[0]; ++i) {
        if (static_cast<std::size_t>(kCallRows[i].kind) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_in_order(), "kCallRows is indexed by CallKind");

const CallRow &row_of(CallKind kind) {
    return kCallRows[static_cast<std::size_t>(kind)];
}

} // namespace

// The status words by Outcome; "unknown" for the outcomes that BFILE_STATUS gives an
// error for instead.
constexpr const char *kStatusWords[] = {
    "ok",         // Found
    "missing",    // Missing
    "unreadable", // Denied
    "offline",    // Offline
    "refused",    // Refused
    "unmapped",   // Unmapped
    "unknown",    // Unresolved
    "unknown",    // Exhausted
    "unknown",    // NoMemory
    "unreadable", // Changed
    "unreadable", // Failed
};
static_assert(sizeof kStatusWords / sizeof kStatusWords[0] == kOutcomeCount,
              "a status word for every outcome");

const char *status_word(Outcome outcome) {
    return kStatusWords[static_cast<std::size_t>(outcome)];
}

std::string error_text(CallKind kind, const Answer &answer, std::string_view alias,
                       std::string_view subject) {
    switch (answer.outcome) {
    case Outcome::Refused:
        return "the directory of alias " + quoted(alias) + " is outside the locked roots";
    case Outcome::Unmapped:
        return "alias " + quoted(alias) + " is not mapped in BFILE_DIRECTORY";
    case Outcome::Unresolved:
        return answer.cause;
    default:
        break;
    }
    if (answer.of_place) {
        return "alias " + quoted(alias) + " " + answer.cause;
    }
    std::string text(row_of(kind).action);
    text.append(" ").append(subject).append(": ");
    if (answer.outcome == Outcome::Changed && !answer.cause_told) {
        return text.append("the object changed since it was opened");
    }
    // The system's words for a directory that cannot be reached are those of a missing
    // file ("No such file or directory"): say which it is. A listing names the directory.
    if (answer.outcome == Outcome::Offline && kind != CallKind::List) {
        text.append("the directory of alias ").append(quoted(alias)).append(" is offline: ");
    }
    // A store that says no more than the outcome: its status word says it.
    return text.append(answer.cause.empty() ? status_word(answer.outcome) : answer.cause);
}

} // namespace bfile
