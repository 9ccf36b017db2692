// The result-set natives called directly, for what the C++ API cannot express: null name arguments and the
// order of that check against the open check, and the return slots a getter fills for a null value.
#include <optional>
#include <string>
#include <vector>

#include "NativeMethods.h"
#include "host/ManagedClasses.h"
#include "src/api/ApiInternal.h"
#include "tests/api/ResultSetTestSupport.h"

using namespace vendrake::engine;

namespace resultsets {
namespace {

using vendrake::detail::HostString;
using vendrake::detail::NativeCall;
using vendrake::detail::NativeFn;

const std::string NULL_POINTER = "java.lang.NullPointerException";

class ResultSetNative : public ResultSetFixture {
  protected:
    void SetUp() override {
        ResultSetFixture::SetUp();
        run({"create table t (a int, f float, n varchar(6) nocase)", "insert into t values (7, 1.5, 'Ab')",
             "insert into t values (null, null, null)"});
    }
    void TearDown() override {
        for (TCObject resultSet : resultSets)
            if (!objInt(resultSet, managed::resultSet::IS_CLOSED)) call(vRS_close, resultSet);
        for (TCObject object : resultSets) host::release(object);
        for (TCObject object : kept) host::release(object);
        ResultSetFixture::TearDown();
    }

    // Runs a native on `self` with an int argument and an optional name; `check` sees the return slots
    // while the call's objects are still guarded.
    template <typename Check>
    void call(NativeFn native, TCObject self, int32_t k, std::optional<std::string> name, Check check) {
        NativeCall nativeCall;
        std::optional<HostString> text;
        if (name) text.emplace(nativeCall.context(), *name);
        nativeCall.objs[0] = self;
        nativeCall.objs[1] = text ? text->get() : nullptr;
        nativeCall.ints[0] = k;
        nativeCall.params().retValue.asLong = 0x1234567812345678;
        nativeCall.params().retObject = self;  // a getter must clear it
        nativeCall.run(native);
        check(nativeCall.params());
    }
    void call(NativeFn native, TCObject self, int32_t k = 0, std::optional<std::string> name = std::nullopt) {
        call(native, self, k, name, [](NativeParams&) {});
    }
    // The query's vendrake.ResultSet, kept alive for the test.
    TCObject query(const std::string& sql) {
        TCObject resultSet = nullptr;
        call(vVC_executeQuery_s, vendrake::detail::ConnectionAccess::object(db()), 0, sql,
             [&](NativeParams& p) {
                 resultSet = p.retObject;
                 host::retain(resultSet);
             });
        resultSets.push_back(resultSet);
        return resultSet;
    }
    TCObject metaData(TCObject resultSet) {
        TCObject meta = nullptr;
        call(vRS_getResultSetMetaData, resultSet, 0, std::nullopt, [&](NativeParams& p) {
            meta = p.retObject;
            host::retain(meta);
        });
        kept.push_back(meta);
        return meta;
    }

    std::vector<TCObject> resultSets;  // retained, closed at the end when still open
    std::vector<TCObject> kept;        // other objects retained for the test
};

// The _s getters test the name before the open check, isNull_s after it.
TEST_F(ResultSetNative, NullNamesAndTheOpenCheck) {
    const std::string colName = "Argument colName cannot be null.";
    TCObject rs = query("select a, n from t");
    call(vRS_next, rs);
    for (NativeFn getter : {vRS_getInt_s, vRS_getString_s, vRS_getChars_s, vRS_getShort_s, vRS_getBlob_s})
        expectError([&] { call(getter, rs); }, NULL_POINTER, colName);
    expectError([&] { call(vRS_isNull_s, rs); }, NULL_POINTER, colName);

    TCObject meta = metaData(rs);
    const std::string columnName = "Argument columnName cannot be null.";
    for (NativeFn byName : {vRSMD_getColumnTableName_s, vRSMD_hasDefaultValue_s, vRSMD_isNotNull_s})
        expectError([&] { call(byName, meta); }, NULL_POINTER, columnName);

    call(vRS_close, rs);
    for (NativeFn getter : {vRS_getInt_s, vRS_getDate_s, vRS_getDateTime_s})
        expectError([&] { call(getter, rs); }, NULL_POINTER, colName, "closed, name first");
    expectError([&] { call(vRS_isNull_s, rs); }, ILLEGAL_STATE, CLOSED, "closed, isNull_s");
    expectError([&] { call(vRS_getInt_s, rs, 0, "a"); }, ILLEGAL_STATE, CLOSED);
}

// A null value: the object slot null, the int and 64-bit slots 0. A FLOAT arrives widened to a double.
TEST_F(ResultSetNative, ReturnSlotsOfValuesAndNulls) {
    for (const char* sql : {"select a, f, n from t", "select a, f, n from t where a = 7 or a is null"}) {
        TCObject rs = query(sql);
        call(vRS_next, rs);
        call(vRS_getInt_i, rs, 1, std::nullopt, [](NativeParams& p) { EXPECT_EQ(p.retValue.asInt, 7); });
        call(vRS_getFloat_i, rs, 2, std::nullopt,
             [](NativeParams& p) { EXPECT_EQ(p.retValue.asDouble, 1.5); });
        call(vRS_getChars_i, rs, 3, std::nullopt, [](NativeParams& p) {
            ASSERT_NE(p.retObject, nullptr);
            EXPECT_EQ(arrayLength(p.retObject), 2);
            EXPECT_EQ(arrayStart<JChar>(p.retObject)[0], 'A');
        });
        call(vRS_next, rs);
        for (int k : {1, 2, 3}) {
            NativeFn typed = k == 1 ? vRS_getInt_i : k == 2 ? vRS_getFloat_i : vRS_getChars_i;
            for (NativeFn getter : {typed, vRS_getString_i})
                call(getter, rs, k, std::nullopt, [&](NativeParams& p) {
                    EXPECT_EQ(p.retObject, nullptr) << sql << " column " << k;
                    EXPECT_EQ(p.retValue.asLong, 0) << sql << " column " << k;
                });
            call(vRS_isNull_i, rs, k, std::nullopt, [](NativeParams& p) { EXPECT_EQ(p.retValue.asInt, 1); });
        }
    }
}

}  // namespace
}  // namespace resultsets
