// Runs a TSPL job as the printer would: draws the label and hands over a
// picture of it for every label that the job prints.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tsclib/render/label_canvas.h"
#include "tsclib/render/label_items.h"
#include "tsclib/render/tspl_parser.h"

namespace tsclib {

// The label stock loaded until a SIZE command says otherwise: 80 mm x 130 mm.
inline constexpr int kDefaultLabelWidth = 640;
inline constexpr int kDefaultLabelHeight = 1040;
inline constexpr int kMaxPicturesPerJob = 1000;

struct Event {
    EventKind kind;
    std::string command;
};

struct JobError {
    size_t command;  // counted from 1
    std::string text;
    std::string message;
};

struct Rendering {
    std::vector<Event> events;  // PRINT, HOME and SOUND in job order
    std::vector<JobError> errors;
    int pictures = 0;
    // Each text or QR code of a printed label that runs off it or covers
    // another, once per job (label_items.h; the pictures mark them in red),
    // and each QR code that cannot be drawn at all.
    std::vector<ItemTrouble> troubles;
};

// Gets the label and how many pictures of it come out (sets x copies);
// returns false when it cannot keep them. The label is valid for the call.
using LabelSink = std::function<bool(const LabelCanvas& label, int pictures)>;

// Commands that cannot be read or run are skipped and listed in the errors.
// The label's memory is the thread's own, kept from job to job.
Rendering render_job(std::string_view job, const LabelSink& sink);

// The job's events, errors and troubles without drawing its labels.
Rendering check_job(std::string_view job);

}  // namespace tsclib
