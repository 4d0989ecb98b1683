/*
 * Names the numeric codes by which the engine's layers tell each other what went wrong. The
 * constants stand in strictly ascending order, so no value occurs twice and a new code has one
 * obvious place. The numbering has gaps, and a value between two entries has no name here.
 * Negating a constant promotes it to int, so -NORVEX_BOF is -8705; stored back in a uint16_t it
 * would turn into 56831, so negated codes need a signed type.
 */
#pragma once

#include <cstdint>

namespace norvex {

// Engine error codes. The file layer returns a failure as the negated code; higher layers raise the code.
constexpr uint16_t NORVEX_NONE = 0;
// The file layer's sign rule applies here too: a caller of that layer compares with -8705, while a
// handler of a raised code compares with 8705.
constexpr uint16_t NORVEX_BOF = 8705;
constexpr uint16_t NORVEX_EOF = 8706;
constexpr uint16_t NORVEX_KEYORRECDELETED = 8708;
constexpr uint16_t NORVEX_NOCURRREC = 8709;
constexpr uint16_t NORVEX_RECNOTFOUND = 8710;
constexpr uint16_t NORVEX_ENDOFBLOB = 8711;
constexpr uint16_t NORVEX_HEADERCORRUPT = 8961;
constexpr uint16_t NORVEX_FILECORRUPT = 8962;
constexpr uint16_t NORVEX_MEMOCORRUPT = 8963;
constexpr uint16_t NORVEX_INDEXCORRUPT = 8965;
constexpr uint16_t NORVEX_READERR = 9217;
constexpr uint16_t NORVEX_WRITEERR = 9218;
constexpr uint16_t NORVEX_RECTOOBIG = 9477;
constexpr uint16_t NORVEX_TABLEFULL = 9479;
constexpr uint16_t NORVEX_DATABASEFULL = 9480;
constexpr uint16_t NORVEX_INTERNALLIMIT = 9482;
constexpr uint16_t NORVEX_INDEXLIMIT = 9487;
constexpr uint16_t NORVEX_FLDLIMIT = 9492;
constexpr uint16_t NORVEX_OPENBLOBLIMIT = 9494;
constexpr uint16_t NORVEX_BLOBLIMIT = 9498;
constexpr uint16_t NORVEX_KEYVIOL = 9729;
constexpr uint16_t NORVEX_MINVALERR = 9730;
constexpr uint16_t NORVEX_MAXVALERR = 9731;
constexpr uint16_t NORVEX_REQDERR = 9732;
constexpr uint16_t NORVEX_OUTOFRANGE = 9985;
constexpr uint16_t NORVEX_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t NORVEX_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t NORVEX_INVALIDFLDTYPE = 10000;
constexpr uint16_t NORVEX_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t NORVEX_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t NORVEX_INVALIDPASSWORD = 10015;
constexpr uint16_t NORVEX_INVALIDINDEXNAME = 10022;
constexpr uint16_t NORVEX_INVALIDIDXDESC = 10023;
constexpr uint16_t NORVEX_INVALIDKEY = 10026;
constexpr uint16_t NORVEX_INDEXEXISTS = 10027;
constexpr uint16_t NORVEX_INVALIDBLOBLEN = 10029;
constexpr uint16_t NORVEX_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t NORVEX_TABLEOPEN = 10031;
constexpr uint16_t NORVEX_INVALIDFIELDNAME = 10038;
constexpr uint16_t NORVEX_NOSUCHFILTER = 10050;
constexpr uint16_t NORVEX_INVALIDFILTER = 10051;
// From here to 10230 the codes form pairs, the lock code directly followed by its unlock code, as
// in 10225 and 10226.
constexpr uint16_t NORVEX_LOCKREADLOCK = 10221;
constexpr uint16_t NORVEX_LOCKREADUNLOCK = 10222;
constexpr uint16_t NORVEX_LOCKWRITELOCK = 10223;
constexpr uint16_t NORVEX_LOCKWRITEUNLOCK = 10224;
constexpr uint16_t NORVEX_READLOCK = 10225;
constexpr uint16_t NORVEX_READUNLOCK = 10226;
constexpr uint16_t NORVEX_WRITELOCK = 10227;
constexpr uint16_t NORVEX_WRITEUNLOCK = 10228;
constexpr uint16_t NORVEX_TRANSLOCK = 10229;
constexpr uint16_t NORVEX_TRANSUNLOCK = 10230;
constexpr uint16_t NORVEX_LOCKED = 10241;
constexpr uint16_t NORVEX_UNLOCKFAILED = 10242;
// A lock wait ended because the server is stopping.
constexpr uint16_t NORVEX_SERVERSTOPPING = 10244;
// The server rolled the session's transaction back after its connection was lost.
constexpr uint16_t NORVEX_TRANSACTIONLOST = 10245;
constexpr uint16_t NORVEX_NEEDEXCLACCESS = 10253;
constexpr uint16_t NORVEX_RECLOCKFAILED = 10258;
constexpr uint16_t NORVEX_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t NORVEX_NOTABLOB = 10753;
// These are not errno values plus a fixed base: on Linux ENOENT is 2 and EACCES is 13, eleven
// apart, while 11010 and 11013 differ by three. An errno therefore has to be mapped case by case,
// with NORVEX_OSUNKNOWN for the rest.
constexpr uint16_t NORVEX_OSENOENT = 11010;   // file or path not found
constexpr uint16_t NORVEX_OSEMFILE = 11012;   // too many open files
constexpr uint16_t NORVEX_OSEACCES = 11013;   // access denied, sharing violation, already exists
constexpr uint16_t NORVEX_OSEBADF = 11014;    // invalid handle
constexpr uint16_t NORVEX_OSENOMEM = 11016;   // out of memory
constexpr uint16_t NORVEX_OSENODEV = 11023;   // no such device
constexpr uint16_t NORVEX_OSENOTSAM = 11025;  // not the same device
constexpr uint16_t NORVEX_OSUNKNOWN = 11047;  // any other failure
constexpr uint16_t NORVEX_REMOTECOMMLOST = 11276;
constexpr uint16_t NORVEX_REMOTEENCRYPTREQ = 11277;
constexpr uint16_t NORVEX_REMOTEUNKNOWN = 11279;
constexpr uint16_t NORVEX_REMOTECONNECT = 11280;
constexpr uint16_t NORVEX_REMOTENOLOGIN = 11281;
constexpr uint16_t NORVEX_REMOTEMAXCONNECT = 11282;
constexpr uint16_t NORVEX_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t NORVEX_REMOTECALLBACK = 11284;
constexpr uint16_t NORVEX_REMOTECALLBACKERR = 11285;
constexpr uint16_t NORVEX_REMOTEVERSION = 11286;
constexpr uint16_t NORVEX_REMOTEINVLOGIN = 11287;
constexpr uint16_t NORVEX_REMOTENOTAUTH = 11288;
constexpr uint16_t NORVEX_REMOTENOTADMIN = 11289;
// The next nine codes repeat one pattern, INV, NO and DUP, for user, database and database user,
// so matching codes lie three apart: 11290, 11293 and 11296.
constexpr uint16_t NORVEX_REMOTEINVUSER = 11290;
constexpr uint16_t NORVEX_REMOTENOUSER = 11291;
constexpr uint16_t NORVEX_REMOTEDUPUSER = 11292;
constexpr uint16_t NORVEX_REMOTEINVDB = 11293;
constexpr uint16_t NORVEX_REMOTENODB = 11294;
constexpr uint16_t NORVEX_REMOTEDUPDB = 11295;
constexpr uint16_t NORVEX_REMOTEINVDBUSER = 11296;
constexpr uint16_t NORVEX_REMOTENODBUSER = 11297;
constexpr uint16_t NORVEX_REMOTEDUPDBUSER = 11298;
constexpr uint16_t NORVEX_REMOTENOPROCEDURE = 11300;
constexpr uint16_t NORVEX_REMOTEINVREQUEST = 11308;
// The REMOTE names end at 11308. A range test for them must stop there, because the import,
// export, stream and trigger codes follow directly.
constexpr uint16_t NORVEX_IMPORTERROR = 11309;
constexpr uint16_t NORVEX_EXPORTERROR = 11310;
constexpr uint16_t NORVEX_LOADSTREAMERROR = 11312;
constexpr uint16_t NORVEX_SAVESTREAMERROR = 11313;
constexpr uint16_t NORVEX_TRIGGERERROR = 11314;
constexpr uint16_t NORVEX_SQLPARSE = 11949;
constexpr uint16_t NORVEX_SQLEXEC = 11950;
constexpr uint16_t NORVEX_OLDVERSION = 12035;
constexpr uint16_t NORVEX_BADSIGNATURE = 12036;
constexpr uint16_t NORVEX_SEARCHCOLREQD = 12292;
constexpr uint16_t NORVEX_TABLEEXISTS = 13060;
constexpr uint16_t NORVEX_COMPRESS = 15001;
constexpr uint16_t NORVEX_UNCOMPRESS = 15002;
// This is the largest code. It lies below 32,767, so each code also fits a signed 16-bit integer
// when negated; a larger addition would have to keep to that limit wherever such a type is used.
constexpr uint16_t NORVEX_CANNOTLOADLDDRV = 15878;

}  // namespace norvex
