/*
 * Checks how connection settings become the connection name and its parameter list: a host goes
 * before the file path with a colon, the port never shows in the name, and a role and an encoding
 * are appended only once they are set.
 */
#include "firebird/FbConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(FbConnectionTest, NameAndParameters) {
  TFbConnectionSettings settings;
  settings.Name = "C:\\data\\sms.fdb";
  settings.Port = 3051; // not part of the name
  settings.Username = "sysdba";
  settings.Password = "pondlight";
  EXPECT_EQ(fbConnectionName(settings), "C:\\data\\sms.fdb");
  settings.Host = "db1";
  EXPECT_EQ(fbConnectionName(settings), "db1:C:\\data\\sms.fdb");
  EXPECT_EQ(fbConnectionParams(settings),
            (std::vector<std::string>{"user_name=sysdba", "password=pondlight"}));
  settings.Role = "R";
  settings.Encoding = "UNICODE_FSS";
  EXPECT_EQ(fbConnectionParams(settings),
            (std::vector<std::string>{"user_name=sysdba", "password=pondlight", "sql_role_name=R",
                                      "lc_ctype=UNICODE_FSS"}));
}
