// The core's status snapshot takes the SMPP port's figures from the port's hook.
#include "server/ServerController.h"

#include <gtest/gtest.h>

namespace {

// Asked at every snapshot: absent without the hook and while the port is off, else as given.
TEST(ServerStatusTest, TheSMPPFiguresComeFromTheHookAtEverySnapshot) {
  TIWServerController controller;
  EXPECT_FALSE(controller.statusSnapshot().SMPP) << "no hook";
  std::optional<TGatewayStatusSnapshot::TSMPP> figures;
  int asked = 0;
  controller.OnSMPPFigures = [&] {
    ++asked;
    return figures;
  };
  EXPECT_FALSE(controller.statusSnapshot().SMPP) << "the port is off";
  figures = TGatewayStatusSnapshot::TSMPP{
      2775, 2776, {{"anna", 0, 1, 1}}, {{"submit_sm", 3}}, {{"deliver_sm", 2}}};
  const std::optional<TGatewayStatusSnapshot::TSMPP> smpp = controller.statusSnapshot().SMPP;
  ASSERT_TRUE(smpp);
  EXPECT_EQ(smpp->Port, 2775);
  EXPECT_EQ(smpp->TlsPort, 2776);
  ASSERT_EQ(smpp->Sessions.size(), 1u);
  EXPECT_EQ(smpp->Sessions[0].Account, "anna");
  EXPECT_EQ(smpp->Sessions[0].Transceivers, 1);
  EXPECT_EQ(smpp->PdusIn, figures->PdusIn);
  EXPECT_EQ(smpp->PdusOut, figures->PdusOut);
  EXPECT_EQ(asked, 2);
}

} // namespace
