/*
 * Turns the start and end of the writer's failures into lines for the caller's list and remembers
 * which kinds are going on. started() adds a kind to active_ and cleared() takes kinds out, both
 * under lock_ because they also share since_, the counts a clearing line is measured from. All
 * kinds use that one baseline, set when the first of them starts and moved on at each clearing
 * line.
 */
#include "journal_writer/notices.h"

#include <utility>

namespace journal_writer {
namespace {

const std::string kPrefix = "ordergate-server: ";

// Each kind's name in a clearing line, and its starting line around the
// journal's path and the error.
struct KindTexts {
    const char* name;
    const char* before_path;
    const char* after_path;  // "{error}" stands for the error, "{cap}" for the cap
};

// The table is indexed by the enum's value, so its entries must stand in the order Failure
// declares them; a kind added without an entry would read past the end.
const KindTexts& texts(Failure kind) {
    static const KindTexts table[] = {
        {"cannot be written", "the journal ",
         " cannot be written ({error}); orders go on without it"},
        {"deleted or replaced", "WARNING: the journal ",
         " was deleted or replaced while the server ran; a new one is made"},
        {"text that is not valid", "the journal ",
         " got an id or member that is not valid text ({error}); it is stored escaped"},
        {"locked", "the journal ",
         " is locked by another process ({error}); its rows are kept in memory and written once "
         "it is free"},
        {"too many rows kept", "the journal ",
         " keeps at most {cap} rows in memory; later rows are dropped"},
    };
    return table[static_cast<int>(kind)];
}

void replace(std::string& text, const std::string& name, const std::string& value) {
    const std::size_t at = text.find(name);
    if (at != std::string::npos) text.replace(at, name.size(), value);
}

}  // namespace

// SQLite reports a busy journal as "database is locked"; a message without "locked", such as one
// for a full disk, falls to cannot_be_written.
Failure kind_of(const std::string& error) {
    return error.find("locked") != std::string::npos ? Failure::locked : Failure::cannot_be_written;
}

bool Notices::active() const {
    std::lock_guard<std::mutex> hold(lock_);
    return !active_.empty();
}

void Notices::started(Failure kind, const std::string& error, Counts counts,
                      std::vector<std::string>& said) {
    std::lock_guard<std::mutex> hold(lock_);
    if (active_.count(kind)) return;
    // A second kind that starts meanwhile keeps the first one's baseline, so the rows caught up
    // since the trouble began stay in one count.
    if (active_.empty()) since_ = counts;
    active_.insert(kind);
    const KindTexts& kind_texts = texts(kind);
    std::string tail = kind_texts.after_path;
    replace(tail, "{error}", error);
    replace(tail, "{cap}", std::to_string(cap_));
    said.push_back(kPrefix + kind_texts.before_path + path_ + tail);
}

void Notices::cleared(Counts counts, const Failure* still, std::vector<std::string>& said) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string kinds;
    std::set<Failure> ended;
    for (Failure kind : active_)
        if (!still || kind != *still) ended.insert(kind);
    if (ended.empty()) return;
    // Named in the order of their names, as one line.
    std::set<std::string> names;
    for (Failure kind : ended) names.insert(texts(kind).name);
    for (const std::string& name : names) kinds += (kinds.empty() ? "" : ", ") + name;
    // With since_.caught_up at 40 and counts.caught_up at 55 the line says 15; the counts are
    // unsigned and must not fall below since_.
    std::string line = kPrefix + "journal written again after: " + kinds + "; " +
                       std::to_string(counts.caught_up - since_.caught_up) + " rows caught up";
    const std::size_t dropped = counts.dropped - since_.dropped;
    if (dropped) line += "; " + std::to_string(dropped) + " rows dropped";
    for (Failure kind : ended) active_.erase(kind);
    // A kind still going on is counted from here, so its own clearing line leaves out the rows
    // this line has told.
    since_ = counts;
    said.push_back(std::move(line));
}

std::string Notices::not_written(std::size_t rows) const {
    return kPrefix + "the journal " + path_ + " stopped with " + std::to_string(rows) +
           " rows not written";
}

}  // namespace journal_writer
