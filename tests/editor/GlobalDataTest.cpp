// The editor's folders and files, all under its data folder.
#include "editor/GlobalData.h"
#include "platform/fs/Paths.h"

#include <QUrl>
#include <gtest/gtest.h>

// XDG_DATA_HOME is taken as the expected application support folder. Every path must be that
// folder plus a fixed tail under ZuvoDocV30/Data, with tmp beside the ZuvoEditor folder rather
// than in it.
TEST(GlobalDataPaths, AllUnderTheDataFolderOfTheApplicationSupportFolder) {
  const GlobalData& data = GlobalData::sharedGlobalData();
  const QString as = qEnvironmentVariable("XDG_DATA_HOME");
  EXPECT_EQ(zuvo::paths::applicationSupportDirectory(), as);
  // Only the documents URL ends in a slash, and both toLocalFile and toString must keep it; the
  // backup and temp paths carry none.
  EXPECT_EQ(data.getDocumentDownloadURL().toLocalFile(), as + "/ZuvoDocV30/Data/ZuvoEditor/Documents/");
  EXPECT_EQ(data.getBackupDocumentPath(), as + "/ZuvoDocV30/Data/ZuvoEditor/Backup");
  EXPECT_EQ(data.getTempDirectoryPath(), as + "/ZuvoDocV30/Data/tmp");
  EXPECT_EQ(data.getDatabasePath(), as + "/ZuvoDocV30/Data/ZuvoEditor/ZuvoEditor.sqlite");
  EXPECT_EQ(data.getDocumentDownloadURL(), QUrl::fromLocalFile(as + "/ZuvoDocV30/Data/ZuvoEditor/Documents/"));
  EXPECT_TRUE(data.getDocumentDownloadURL().toString().endsWith("/Documents/"));
  EXPECT_EQ(data.getTempDirectoryURL().toLocalFile(), as + "/ZuvoDocV30/Data/tmp");
}
