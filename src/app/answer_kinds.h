// The kinds of answer the program prints as tables: the row type of each
// method's answer, with its default and known columns (manual page, completion).
#pragma once

#include <string>
#include <vector>

namespace zarn {

struct AnswerKind {
    std::string name;      // the row's message name, e.g. "Project"
    std::string commands;  // the commands that print it, e.g. "projects create, projects list"
    std::vector<std::string> defaults;
    std::vector<std::string> known;
};

// Every kind once, by name; records the program builds itself included.
std::vector<AnswerKind> answerKinds();

// Every column name of every kind, sorted, once.
std::vector<std::string> allColumns();

}  // namespace zarn
