/*
 * Checks named variables: names match in any case and publicVar creates a variable only when it is
 * absent. PrivateVar hides a variable behind an empty value for its scope and brings back the
 * outer value when it ends. setVar creates a variable that does not exist yet.
 */
#include <gtest/gtest.h>

#include "rt/vars.h"

namespace {

TEST(Vars, WindowRunVariableHidesAndRestores) {
  rt::publicVar("CBASEX", std::string("outer"));
  rt::publicVar("cbasex", std::string("ignored"));  // exists already: not created again
  EXPECT_EQ(rt::getText("CBaseX"), "outer");
  {
    rt::PrivateVar p("CBASEX");
    EXPECT_EQ(rt::getText("CBASEX"), "");
    rt::setVar("CBASEX", std::string("inner"));
    EXPECT_EQ(rt::getText("CBASEX"), "inner");
  }
  EXPECT_EQ(rt::getText("CBASEX"), "outer");
  EXPECT_FALSE(rt::varExists("NOSUCHVAR"));
  EXPECT_FALSE(rt::getVar("NOSUCHVAR").has_value());
  rt::setVar("NEWVAR", 3.0);
  EXPECT_EQ(std::get<double>(*rt::getVar("newvar")), 3.0);
}

}  // namespace
