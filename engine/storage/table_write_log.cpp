// What a table manager writes, kept for the other table managers of the process: a commit by one session then
// costs the other sessions the blocks it wrote, not their whole caches. Only writes that can no longer be
// undone are recorded, each as the move of the data header's update stamp from the stamp the writer last
// checked (under its lock) to the one it wrote, so that a chain of them accounts for every change between two
// stamps; a write by another process breaks the chain.
#include <array>
#include <vector>

#include "engine/storage/file_object.h"
#include "engine/storage/table_manager.h"

namespace norvex {

void TNORVEXTableManager::StartWriteRecord() {
  FWriteRecordStamp = FDataFile->GetLastUpdateStamp();
  FDataFile->StartWriteRecord();
  FIndexFile->StartWriteRecord();
  FBlobFile->StartWriteRecord();
}

void TNORVEXTableManager::StageWrittenBlocks() {
  TNORVEXWrittenBlocks written;
  written.StampBefore = FWriteRecordStamp;
  written.StampAfter = FDataFile->GetLastUpdateStamp();
  const std::array<TNORVEXBufferedFile*, 3> files = {FDataFile.get(), FIndexFile.get(), FBlobFile.get()};
  bool known = true;
  for (size_t i = 0; i < files.size(); ++i) known &= files[i]->WrittenBlocks(written.Blocks[i]);
  // A cut file, or several writes before one is past undoing (a database commit's), are not described: their
  // stamps stay out of the log, so that others drop everything.
  if (known && !FStagedWrite)
    FStagedWrite = std::move(written);
  else
    FStagedWrite.reset();
  StartWriteRecord();
}

void TNORVEXTableManager::RecordStagedWrite() {
  if (!FStagedWrite) return;
  TNORVEXWrittenBlocks written = std::move(*FStagedWrite);
  FStagedWrite.reset();
  if (TNORVEXFile* file = FDataFile->BaseFile(); file != nullptr && written.StampBefore != written.StampAfter)
    file->WriteLog().Record(std::move(written));
}

bool TNORVEXTableManager::DropLoggedWrites(int32_t from) {
  TNORVEXFile* file = FDataFile->BaseFile();
  std::array<std::vector<int32_t>, 3> blocks;
  if (file == nullptr || !file->WriteLog().Collect(from, FDataFile->GetLastUpdateStamp(), blocks)) return false;
  FDataFile->DropBlocks(blocks[0]);
  if (FIndexFile->IsOpen()) FIndexFile->DropBlocks(blocks[1]);
  if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->DropBlocks(blocks[2]);
  return true;
}

}  // namespace norvex
