// Test names from a table row's `name`: what a player would see go wrong.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

template <typename Case> std::string caseName(const testing::TestParamInfo<Case> &row) {
    std::string name;
    for (const char *c = row.param.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}
