// A fresh host for each test, the picture entry points as the plug-in finds
// them through the lookup function, and the declarations it calls.
#ifndef QKZ_TESTS_HOSTPICTURES_FIXTURE_H
#define QKZ_TESTS_HOSTPICTURES_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>

#include "PluginInterface.h"
#include "qkzhost/Host.h"

namespace hostpictures {

extern const char *const kConstructor;
extern const char *const kMaskGetter;
extern const char *const kMaskSetter;
extern const char *const kBestRepresentation;
extern const char *const kDrawDouble;
extern const char *const kDrawInteger;

class HostPictures : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override;
  void Start(qkzhost::HostKind kind = qkzhost::HostKind::Desktop, double version = 2021.03);

  template <class Proc>
  static Proc Entry(const char *name) {
    Proc p = reinterpret_cast<Proc>(qkzhost::Host::resolver()(name));
    EXPECT_NE(p, nullptr) << name;
    return p;
  }

  // Calls a method without result by its declaration, as the plug-in does:
  // the function REALLoadObjectMethod finds, with the C arguments.
  template <class... A>
  void Invoke(REALobject object, const char *declaration, const A &...args) {
    auto load = Entry<REALLoadObjectMethodProc>("REALLoadObjectMethod");
    auto method = reinterpret_cast<void (*)(REALobject, qkzhost::CTypeOf<A>...)>(load(object, declaration));
    ASSERT_NE(method, nullptr) << declaration;
    host->beginCall();
    method(object, qkzhost::CType<std::decay_t<A>>::in(args)...);
    host->endCall();
  }

  qkzhost::ObjectRef Picture(int32_t width, int32_t height, const qkzhost::PictureOptions &options = {});
  qkzhost::ObjectRef Graphics(REALobject picture);
  // Every pixel a distinct colour (opaque unless `alpha` is given).
  void FillPattern(REALobject picture, uint32_t alpha = 0xFF);
  static uint32_t Pattern(int32_t x, int32_t y, uint32_t alpha = 0xFF);

  std::optional<qkzhost::Host> host;
  int64_t objectsAtStart = 0;
  size_t expectedMisuses = 0;  // misuses of the host a test provokes on purpose
};

}  // namespace hostpictures

#endif
