/*
 * Implements HeadlessView's line output. On a terminal, an open countdown line is ended before any
 * other text is printed, so messages never run into it.
 */
#include "cli/HeadlessView.h"

#include <algorithm>
#include <cctype>
#include <ostream>

namespace cli {

namespace {

// Two schedule lines of the same countdown differ only in their digits.
bool SameShape(std::string a, std::string b)
{
    const auto maskDigits = [](std::string& text) {
        std::replace_if(
            text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }, '#');
    };
    // Digits become '#', so "Next cycle in 00:59" and "Next cycle in 00:58" match, while "1:00"
    // and "59" do not.
    maskDigits(a);
    maskDigits(b);
    return a == b;
}

}  // namespace

HeadlessView::HeadlessView(std::ostream& out, bool terminal) : out_(out), terminal_(terminal)
{
}

HeadlessView::~HeadlessView()
{
    // Ends an open countdown line so that later output starts on a fresh line.
    EndOpenLine();
}

void HeadlessView::EndOpenLine()
{
    if (lineOpen_) {
        out_ << '\n' << std::flush;
        lineOpen_ = false;
    }
}

void HeadlessView::SetStatusText(const std::string& text)
{
    if (text == status_)
        return;
    status_ = text;
    EndOpenLine();
    out_ << text << '\n' << std::flush;
}

void HeadlessView::PrintLine(const std::string& text)
{
    EndOpenLine();
    out_ << text << '\n' << std::flush;
}

void HeadlessView::SetRemainingTime(const std::string& text)
{
    if (text == remaining_)
        return;
    // A countdown is ticking when the new text has the same shape as the last one; a new shape
    // starts a new countdown.
    const bool ticking = !remaining_.empty() && SameShape(text, remaining_);
    remaining_ = text;
    if (!terminal_) {
        if (!ticking)
            out_ << text << '\n' << std::flush;
        return;
    }
    if (ticking && lineOpen_) {
        // A carriage return followed by the ANSI erase-to-end-of-line sequence overwrites the
        // countdown in place.
        out_ << '\r' << text << "\x1b[K" << std::flush;
        return;
    }
    EndOpenLine();
    out_ << text << std::flush;
    lineOpen_ = true;
}

}  // namespace cli
