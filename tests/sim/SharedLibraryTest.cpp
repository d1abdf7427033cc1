// libplinto-sim.so loaded the way the station loads a device library: dlopen,
// then the twelve names through dlsym.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "SimTestSupport.h"

#ifndef PLINTO_SIM_LIBRARY
#error "PLINTO_SIM_LIBRARY must name the built libplinto-sim.so"
#endif
#ifndef TARVEL_DEFAULT_REF_TAG
// Applies only when the build defines no tag. It has to agree with the tag built into the library,
// or the last test here does not find the reference.
#define TARVEL_DEFAULT_REF_TAG "5452564C"
#endif

namespace simtest {
namespace {

using ::testing::HasSubstr;

// dlsym looks for exactly these strings, so the library must export the functions under their
// plain, unmangled names.
constexpr const char* kNames[] = {
    "GetDevices",       "GetDeviceByEEPROMData", "QueryDeviceInfo", "PLINTO_CloseDevice",
    "PLINTO_ClearFIFO", "DIO_ConfigureEx",       "DIO_WriteAll",    "DIO_ReadAll",
    "DIO_StreamOpen",   "DIO_StreamSetClocks",   "DIO_StreamFrame", "DIO_StreamClose",
};

// The library builds its bench once, on the first call. Each test loads its own
// copy of the file, so each gets a bench built from the environment it sets.
class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Variables inherited from the shell would otherwise decide which bench the library builds. A
    // test that wants its own values sets them after this and before its first call into the
    // library.
    unsetenv("PLINTO_SIM_BENCH");
    unsetenv("PLINTO_SIM_REF_TAG");
  }
  // handle_ is still null when Load failed early. The library is unloaded before dir_ is destroyed
  // and deletes the copy, and pointers obtained from Sym must not be used after this.
  void TearDown() override {
    if (handle_) dlclose(handle_);
    unsetenv("PLINTO_SIM_BENCH");
    unsetenv("PLINTO_SIM_REF_TAG");
  }

  std::string WriteBench(const char* json) {
    const QString path = dir_.filePath("bench.json");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed, and its buffer written out, when the QFile goes out of scope on return.
    // The caller therefore gets the path of a complete file.
    file.write(json);
    return path.toStdString();
  }

  void Load() {
    const QString copy = dir_.filePath("libplinto-sim.so");
    // QFile::copy does not overwrite an existing file, so Load can succeed only once per test.
    // dir_ is new for each test.
    ASSERT_TRUE(QFile::copy(PLINTO_SIM_LIBRARY, copy)) << PLINTO_SIM_LIBRARY;
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a test. RTLD_LOCAL
    // keeps the names out of the global scope, so they are reached through handle_.
    handle_ = dlopen(copy.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    for (const char* name : kNames) {
      ASSERT_NE(dlsym(handle_, name), nullptr) << name;
    }
  }

  // Fn is a plain function type such as uint32_t(). The cast cannot check it against the library,
  // so a signature that differs from the exported function is undefined behaviour when called.
  template <typename Fn>
  Fn* Sym(const char* name) {
    return reinterpret_cast<Fn*>(dlsym(handle_, name));
  }

  QTemporaryDir dir_;
  void* handle_ = nullptr;
};

TEST_F(SharedLibrary, AnswersFromTheBenchFileNamedInTheEnvironment) {
  // setenv copies the value, so the temporary string may end with this statement. The eeprom text
  // is read as hex digits: CAFE0001 becomes the bytes 0xCA, 0xFE, 0x00, 0x01.
  setenv("PLINTO_SIM_BENCH",
         WriteBench(R"({
    "cable": [3, 7],
    "boards": [
      { "slot": 3, "reference": true },
      { "slot": 7, "pid": "0x800C", "eeprom": "CAFE0001" },
      { "slot": 9, "plugged": false }
    ]})")
             .c_str(),
         1);
  setenv("PLINTO_SIM_REF_TAG", "A1B2C3D4", 1);
  // An ASSERT inside Load only leaves Load. This wrapper also stops the test, which would
  // otherwise call through null pointers.
  ASSERT_NO_FATAL_FAILURE(Load());

  auto getDevices = Sym<uint32_t()>("GetDevices");
  auto byEeprom = Sym<uint32_t(uint32_t, uint32_t, const uint8_t*)>("GetDeviceByEEPROMData");
  auto query =
      Sym<uint32_t(uint32_t, uint32_t*, uint32_t*, char*, uint32_t*, uint32_t*)>("QueryDeviceInfo");
  auto configure = Sym<uint32_t(uint32_t, uint8_t*, uint32_t*, uint8_t*)>("DIO_ConfigureEx");
  auto readAll = Sym<uint32_t(uint32_t, uint32_t*)>("DIO_ReadAll");
  auto open = Sym<uint32_t(uint32_t, uint32_t)>("DIO_StreamOpen");
  auto clocks = Sym<uint32_t(uint32_t, double*, double*)>("DIO_StreamSetClocks");
  auto frame = Sym<uint32_t(uint32_t, uint32_t, uint16_t*, uint32_t*)>("DIO_StreamFrame");

  // Slot 9 is in the file but not plugged in, so its bit is missing here and the query below
  // reports it as removed.
  EXPECT_EQ(getDevices(), (1u << 3) | (1u << 7));
  const uint8_t tag[] = {0xA1, 0xB2, 0xC3, 0xD4};
  const uint8_t id[] = {0xCA, 0xFE, 0x00, 0x01};
  EXPECT_EQ(byEeprom(0, 4, tag), 3u);
  EXPECT_EQ(byEeprom(0, 4, id), 7u);
  uint32_t pid = 0;
  EXPECT_EQ(query(7, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(pid, 0x800Cu);
  EXPECT_EQ(query(9, &pid, nullptr, nullptr, nullptr, nullptr), sim::kStatusDeviceRemoved);
  EXPECT_EQ(query(32, &pid, nullptr, nullptr, nullptr, nullptr), sim::kStatusInvalidParameter);

  // Slot 7 drives port A with zeros over the cable named in the file, so slot 3 reads 0xFFFFFF00
  // with the other ports pulled high.
  uint8_t mask = 0b0001, tristate = 0;
  uint32_t latch = 0x00000000, seen = 0;
  ASSERT_EQ(configure(7, &mask, &latch, &tristate), 0u);
  ASSERT_EQ(readAll(3, &seen), 0u);
  EXPECT_EQ(seen, 0xFFFFFF00u);

  double none = 0, fast = 1e6;
  ASSERT_EQ(open(7, 0), 0u);
  ASSERT_EQ(clocks(7, &none, &fast), 0u);
  std::vector<uint16_t> sent = Counting(8, 0xABC0), got(8);
  uint32_t bytes = 0;
  // The reader is not open yet, and the frame still completes: 8 words, or 16 bytes, fit in the
  // chain and wait there until slot 3 opens its stream and reads them.
  ASSERT_EQ(frame(7, 8, sent.data(), &bytes), 0u);
  EXPECT_EQ(bytes, 16u);
  ASSERT_EQ(open(3, 0xFFFFFFFF), 0u);
  ASSERT_EQ(frame(3, 8, got.data(), &bytes), 0u);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(got, sent);
}

TEST_F(SharedLibrary, BadBenchFileGivesNoBoardsAndSaysWhy) {
  const std::string path = WriteBench(R"({"boards": [{"slot": 32}]})");
  setenv("PLINTO_SIM_BENCH", path.c_str(), 1);
  ASSERT_NO_FATAL_FAILURE(Load());
  ::testing::internal::CaptureStderr();
  // The bench file is read during this first call, so the message appears while stderr is being
  // captured.
  const uint32_t devices = Sym<uint32_t()>("GetDevices")();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(devices, 0u);
  EXPECT_THAT(said, HasSubstr(path + ": boards[0].slot: expected a slot 0..31"));
  uint32_t value = 0;
  // Slot 0 is a valid index, so a library without a usable bench answers as if the board had been
  // removed.
  EXPECT_EQ(Sym<uint32_t(uint32_t, uint32_t*)>("DIO_ReadAll")(0, &value),
            sim::kStatusDeviceRemoved);
}

// SetUp has cleared both variables, so the library falls back on its default bench, with boards in
// slots 0 and 1, and on its built-in tag, carried by the board in slot 0.
TEST_F(SharedLibrary, DefaultBenchAndBuiltInTagWhenNothingIsSet) {
  ASSERT_NO_FATAL_FAILURE(Load());
  EXPECT_EQ(Sym<uint32_t()>("GetDevices")(), 0b11u);
  std::array<uint8_t, 4> tag{};
  ASSERT_TRUE(sim::ParseTag(TARVEL_DEFAULT_REF_TAG, tag));
  EXPECT_EQ(
      Sym<uint32_t(uint32_t, uint32_t, const uint8_t*)>("GetDeviceByEEPROMData")(0, 4, tag.data()),
      0u);
}

}  // namespace
}  // namespace simtest
