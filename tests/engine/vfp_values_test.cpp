// Values of a Visual FoxPro table with varchar, varbinary and nullable fields, written
// byte by byte as that program lays it out: V and Q values take their length from the
// field's last byte when their variable-length bit is set, and a null field is told by
// its null bit.
#include "engine/db.h"
#include "engine_test_util.h"
#include "foxpro_bytes.h"

using namespace engine;
using namespace enginetest;

namespace {

// nombre C(8), APODO V(20), FOTO Q(6), IMPORTE N(8,2) nullable; bits of _NullFlags in
// field order: APODO's length bit 0, FOTO's length bit 1, IMPORTE's null bit 2.
std::string sociosTable() {
  using foxbytes::shortValue;
  return foxbytes::table(
      {{"nombre", 'C', 8},
       {"APODO", 'V', 20},
       {"FOTO", 'Q', 6, 0, 0x04},
       {"IMPORTE", 'N', 8, 2, 0x02},
       {"_NullFlags", '0', 1, 0, 0x05}},
      {" alba    " +
           shortValue("Pe\xf1"
                      "a",
                      20) +
           shortValue("\x01\x02\x03", 6) + "   12.50\x03",
       " berta   " + shortValue("", 20) + shortValue("", 6) + "        \x07",
       std::string(" ciro    ") + "abcdefghij          " + "ABCDEF" + "   -3.25" + '\0',
       // A length bit set over a length byte beyond the field keeps within the field.
       " dora    " + std::string(19, 'x') + "\xff" + shortValue("q", 6) + "    1.00\x03"});
}

class VfpValuesTest : public EngineTest {
 protected:
  void openSocios() {
    writeFile(path("socios.dbf"), sociosTable());
    ASSERT_TRUE(DBUSEAREA(true, "", path("socios.dbf")));
  }
};

TEST_F(VfpValuesTest, VarLengthValuesAndNullsReadAsThatProgramWroteThem) {
  openSocios();
  struct Row {
    const char* apodo;
    std::string foto;
    bool importeNull;
    double importe;
  };
  const Row rows[] = {{"Pe\xf1"
                       "a",
                       std::string("\x01\x02\x03"), false, 12.5},
                      {"", "", true, 0},
                      {"abcdefghij", "ABCDEF", false, -3.25},
                      {"xxxxxxxxxxxxxxxxxxx", "q", false, 1.0}};
  ASSERT_EQ(RECCOUNT(), 4u);
  for (uint32_t r = 1; r <= 4; ++r) {
    SCOPED_TRACE(r);
    const Row& want = rows[r - 1];
    DBGOTO(r);
    EXPECT_EQ(FIELDGET(2), rt::Value(std::string(want.apodo)));
    EXPECT_EQ(FIELDGET(3), rt::Value(want.foto));
    EXPECT_EQ(fieldIsNull(4), want.importeNull);
    EXPECT_EQ(FIELDGET(4), rt::Value(want.importe));
    for (int f : {1, 2, 3}) EXPECT_FALSE(fieldIsNull(f)) << f;  // not nullable
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(VfpValuesTest, AValueWrittenIntoANullFieldClearsOnlyItsNullBit) {
  openSocios();
  DBGOTO(2);
  FIELDPUT(4, 7.0);
  EXPECT_FALSE(fieldIsNull(4));
  DBCLOSEAREA();
  const std::string b = readFile(path("socios.dbf"));
  const size_t header = le16(b, 8), record = le16(b, 10);
  const size_t rec2 = header + record;
  EXPECT_EQ(b.substr(rec2 + 1 + 8 + 20 + 6, 8), "    7.00");
  EXPECT_EQ(uint8_t(b[rec2 + record - 1]), 0x03);  // the two length bits stay set
  ASSERT_TRUE(DBUSEAREA(true, "", path("socios.dbf")));
  DBGOTO(2);
  EXPECT_FALSE(fieldIsNull(4));
  EXPECT_EQ(FIELDGET(2), rt::Value(std::string()));
  EXPECT_EQ(FIELDGET(3), rt::Value(std::string()));
}

}  // namespace
