/*
 * Turns the page options into a PageChoice and notes when a printed page was incomplete;
 * listNumberedPages calls noteLeftOut after printing a single page.
 */
#include "groups/numbered_pages.h"

namespace zarn {

Result<PageChoice> pageChoice(const CommandCall& call) {
    PageChoice choice;
    choice.all = call.on("all");
    choice.numberGiven = call.flags.isSet("page-number");
    auto number = toInt32("page-number", call.number("page-number"));
    if (!number) return number.error();
    auto size = toInt32("page-size", call.number("page-size"));
    if (!size) return size.error();
    choice.number = *number;
    // -all alone asks for 100 items a page; -all -page-size 50 keeps 50.
    choice.size = choice.all && !call.flags.isSet("page-size") ? kAllPageSize : *size;
    return choice;
}

void noteLeftOut(ZarnCtl& app, const PageChoice& choice, std::int64_t shown, std::int64_t total) {
    // Showing 10 of 25 gives the note; 10 of 10 does not.
    if (choice.all || choice.numberGiven || total <= shown) return;
    app.msg(0, "showing " + std::to_string(shown) + " of " + std::to_string(total) + "; -all lists every one");
}

}  // namespace zarn
