// The texts of the piece-set operations' results and reports, in one place.
//
// Each text has an English original, which the command line shows and which
// is the key of its message catalogue (po/), and the classic Spanish text,
// which the window shows and which the Spanish catalogue gives back exactly.
// Lines are separated by a lone '\r'; "%s" marks where a value goes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "partexa/pieceset/pieceset.h"

namespace partexa {

class FileError;

struct Text {
  const char* English;
  const char* Classic;
  // A text that counts something ("its %s pieces") has plural forms too.
  // Counted() gives it a number, and each translator takes the form its
  // language uses for that number (the command line through ngettext).
  const char* EnglishPlural = nullptr;
  const char* ClassicPlural = nullptr;
  uint64_t Count = 1;
};

// `text` counting `n`: for a text with plural forms, the form for n.
Text Counted(const Text& text, uint64_t n);

namespace texts {
// Result messages.
inline constexpr Text FileTooSmall{"The file is smaller than the block size.\rIt cannot be split.",
                                   "Tamaño del archivo es menor q el tamaño de los bloques.\rNo se puede Dividir"};
inline constexpr Text BlockTooLarge{
    "Sorry, this version does not work\rwith blocks larger than 7 MB.",
    "Disculpara Uds pero esta version\rno trabaja con Tamaños de bloques matores a 7MB"};
inline constexpr Text NotPieceSet{"The file is not valid.\rCheck that it is a file made by Partexa v0.1.",
                                  "El archivo no es valido.\rVerifique que sea un archivo generado por Partexa v0.1"};
inline constexpr Text PieceMissing{
    "The files cannot be joined because a file is missing.\rRemember to put all the files in the same folder.",
    "No se puede unir los archivo por que falta un archivo.\rRecuerde colocar todos los archivos en la misma "
    "carpeta."};
inline constexpr Text PasswordCancelled{
    "The file has a password fused with the data.\rWithout it the process stops.",
    "El archivo posee contraseña fundida con la data.\rSin ella el proceso se detiene."};
inline constexpr Text WrongPassword{"Wrong password, or the set's first piece is damaged.", "El password ingresado es FALSO."};
inline constexpr Text IllegalSize{"The block size value is ILLEGAL.", "El valor de Tamaño de los bloques es ILEGAL."};

// Report lines.
inline constexpr Text SplitDone{"The split completed SUCCESSFULLY.", "La division concluyo CORRECTAMENTE."};
inline constexpr Text JoinDone{"The join completed SUCCESSFULLY.", "La union concluyo CORRECTAMENTE."};
inline constexpr Text ReportFile{"File : %s", "Archivo : %s"};
inline constexpr Text SplitSize{"Size : %s MB", "Tamaño : %s MB"};
inline constexpr Text PieceCount{"Pieces : %s", "NroBloques : %s"};
inline constexpr Text SplitCompressedYes{"Compressed : [YES]", "Comprimido : [SI]"};
inline constexpr Text SplitCompressedNo{"Compressed : [NO]", "Comprimido : [NO]"};
inline constexpr Text SplitPackedSize{"Packed size: %s MB", "SizeCompress: %s MB"};
inline constexpr Text SplitPasswordYes{"Password : [YES]", "Password : [SI]"};
inline constexpr Text SplitPasswordNo{"Password : [NO]", "Password : [NO]"};
inline constexpr Text PiecesHeading{"PIECES :", "BLOQUES :"};
inline constexpr Text SplitPieceLine{"   Piece(%s) %s  Size : %s MB", "   Bloque(%s) %s  Size : %s MB"};
inline constexpr Text JoinOriginalSize{"Original size : %s MB", "SizeOriginal : %s MB"};
inline constexpr Text JoinPackedSize{"Packed size : %s MB", "Compress Size : %s MB"};
inline constexpr Text JoinCompressedYes{"Compressed [YES]", "Comprimido [SI]"};
inline constexpr Text JoinCompressedNo{"Compressed [NO]", "Comprimido [NO]"};
inline constexpr Text JoinPasswordYes{"Password [YES]", "Password [SI]"};
inline constexpr Text JoinPasswordNo{"Password [NO]", "Password [NO]"};
inline constexpr Text JoinPieceLine{"   %s Size : %s MB", "   %s Size : %s MB"};
// What proved a join of a set with checksums, the report's last line.
inline constexpr Text ProofPieces{"Checked: every piece against its recorded SHA-256",
                                  "Comprobado: cada pieza con su SHA-256 registrado"};
inline constexpr Text ProofPiecesBlocks{
    "Checked: every piece against its recorded SHA-256 and every block against its CRC-32",
    "Comprobado: cada pieza con su SHA-256 registrado y cada bloque con su CRC-32"};
inline constexpr Text ProofPiecesBlocksSource{
    "Checked: every piece against its recorded SHA-256, every block against its CRC-32 and the rebuilt file "
    "against the source's recorded digest",
    "Comprobado: cada pieza con su SHA-256 registrado, cada bloque con su CRC-32 y el archivo reconstruido con el "
    "resumen registrado del original"};
// A join whose bytes went to standard output: the file's name, no file made.
inline constexpr Text ReportFileStreamed{"File : %s (written to standard output)",
                                        "Archivo : %s (escrito en la salida estándar)"};
// A set stored as it is through the container (the level none), in the
// command line's reports; the window keeps the classic lines above.
inline constexpr Text StoredNotCompressed{"Compressed : stored (not compressed)",
                                          "Comprimido : almacenado (sin comprimir)"};

// Checks and repairs with recovery pieces: each bad piece, why it is bad,
// and why the recovery pieces cannot rebuild the bad ones. The Spanish is
// the command line's (these texts are newer than the window).
inline constexpr Text BadPiecesHeading{"bad pieces:", "piezas defectuosas:"};
inline constexpr Text PieceMissingLine{"  %s: missing", "  %s: falta"};
inline constexpr Text PieceDamagedLine{"  %s: damaged (%s)", "  %s: dañada (%s)"};
inline constexpr Text MoreBadPiecesLine{"  and %s more", "  y %s más"};
inline constexpr Text WrongSize{"%s bytes instead of %s", "%s bytes en lugar de %s"};
inline constexpr Text ChecksumMismatch{"does not match its checksum", "no coincide con su suma de control"};
inline constexpr Text NotRecoveryPiece{"not a recovery piece", "no es una pieza de recuperación"};
inline constexpr Text HoldsOtherRecoveryPiece{"it holds recovery piece %s", "contiene la pieza de recuperación %s"};
inline constexpr Text OtherSetsRecoveryPiece{"a recovery piece of another set", "una pieza de recuperación de otro conjunto"};
inline constexpr Text RecoveryDataSize{"its data is %s bytes instead of %s", "sus datos son %s bytes en lugar de %s"};
inline constexpr Text NotThisSetsRecoveryPiece{"not a recovery piece of this set",
                                               "no es una pieza de recuperación de este conjunto"};
inline constexpr Text NoRecoveryPieces{"there are no recovery pieces to rebuild them from",
                                       "no hay piezas de recuperación con las que reconstruirlas"};
inline constexpr Text NoRecoveryPieceLeft{"none of the set's recovery pieces is left to rebuild them from",
                                          "no queda ninguna de las piezas de recuperación del conjunto para "
                                          "reconstruirlas"};
inline constexpr Text GroupShortfall{
    "group %s (pieces %s to %s) has %s bad pieces; its recovery pieces rebuild at most %s",
    "el grupo %s (piezas %s a %s) tiene %s piezas defectuosas; sus piezas de recuperación reconstruyen %s como "
    "máximo"};
inline constexpr Text SetShortfall{"the set has %s bad pieces; its recovery pieces rebuild at most %s",
                                   "el conjunto tiene %s piezas defectuosas; sus piezas de recuperación reconstruyen "
                                   "%s como máximo"};
inline constexpr Text CannotRepair{"the set cannot be repaired:", "el conjunto no se puede reparar:"};
inline constexpr Text CannotRebuild{"the set is damaged and its recovery pieces cannot rebuild it:",
                                    "el conjunto está dañado y sus piezas de recuperación no pueden reconstruirlo:"};
// Repair failures and notes about files that are not used.
inline constexpr Text RebuiltNotWritten{
    "%s: the rebuilt piece does not match its recorded checksum, so it was not written; the recovery pieces may "
    "not belong to this set",
    "%s: la pieza reconstruida no coincide con su suma de control registrada, así que no se escribió; puede que "
    "las piezas de recuperación no sean de este conjunto"};
inline constexpr Text NothingToCheck{
    "%s: the set has no recovery pieces (NAME.R01, ...) and no checksum file; nothing can be checked or rebuilt",
    "%s: el conjunto no tiene piezas de recuperación (NOMBRE.R01, ...) ni archivo de sumas de control; no se puede "
    "comprobar ni reconstruir nada"};
inline constexpr Text NoteOtherSetsRecoveryPiece{"%s: a recovery piece of another set; not used",
                                                 "%s: una pieza de recuperación de otro conjunto; no se usa"};
// Recovery pieces refused before a split or a protection starts.
inline constexpr Text TooManyRecoveryPieces{"too many recovery pieces asked for",
                                            "se han pedido demasiadas piezas de recuperación"};
inline constexpr Text TooManyRecoveryPiecesInAll{
    "too many recovery pieces asked for: %s in each of %s groups make %s, and a set has at most %s; ask for fewer "
    "or choose larger pieces",
    "se han pedido demasiadas piezas de recuperación: %s en cada uno de %s grupos son %s, y un conjunto tiene %s "
    "como máximo; pida menos o elija piezas más grandes"};
inline constexpr Text RecoverySetTooLarge{
    "recovery pieces cover sets of at most %s pieces; this set has %s: choose larger pieces",
    "las piezas de recuperación cubren conjuntos de %s piezas como máximo; este conjunto tiene %s: elija piezas más "
    "grandes"};
inline constexpr Text RecoverySplitTooLarge{
    "recovery pieces cover sets of at most %s pieces; this set would have %s: choose larger pieces",
    "las piezas de recuperación cubren conjuntos de %s piezas como máximo; este conjunto tendría %s: elija piezas "
    "más grandes"};
inline constexpr Text RecoveryPieceTooLarge{
    "recovery pieces cover pieces of at most %s bytes; choose smaller pieces",
    "las piezas de recuperación cubren piezas de %s bytes como máximo; elija piezas más pequeñas"};
// Why a recovery piece's header is refused (recovery::ReadRecoveryHeader).
inline constexpr Text HeaderNoSignature{"not a recovery piece (no signature)", "no es una pieza de recuperación (sin firma)"};
inline constexpr Text HeaderOtherVersion{"recovery piece of another format version",
                                         "pieza de recuperación de otra versión del formato"};
inline constexpr Text HeaderWrongLength{"damaged header (wrong length)", "cabecera dañada (longitud errónea)"};
inline constexpr Text HeaderChecksum{"damaged header (checksum mismatch)",
                                     "cabecera dañada (la suma de control no coincide)"};
inline constexpr Text HeaderTooShort{"too short for a recovery piece", "demasiado corta para una pieza de recuperación"};
inline constexpr Text HeaderFields{"damaged header (its fields disagree)", "cabecera dañada (sus campos no concuerdan)"};
inline constexpr Text HeaderChanged{"it changed while it was being read", "cambió mientras se leía"};
inline constexpr Text HeaderUnreadable{"it cannot be read (%s)", "no se puede leer (%s)"};
// The records of a set that disagree, the checksum file's state, and what
// a join says of damage it does not rebuild.
inline constexpr Text NotThisPiecesHeader{"its header is not the one the set gives this piece",
                                          "su cabecera no es la que el conjunto da a esta pieza"};
inline constexpr Text NoteRecordsDisagree{
    "the recovery pieces %s.R* disagree about the set, and no majority of the records agrees; they are not used",
    "las piezas de recuperación %s.R* no concuerdan sobre el conjunto, y ninguna mayoría de los registros "
    "concuerda; no se usan"};
inline constexpr Text NoteChecksumFileMissing{"%s: missing; 'repair' writes it again",
                                              "%s: falta; 'repair' lo escribe de nuevo"};
inline constexpr Text ChecksumLineWrong{"its line for %s does not match the set's records",
                                        "su línea de %s no coincide con los registros del conjunto"};
inline constexpr Text ChecksumLineMissing{"it has no line for %s", "no tiene línea para %s"};
inline constexpr Text ChecksumLineStranger{"it has a line for %s, which is not a piece of the set",
                                           "tiene una línea para %s, que no es una pieza del conjunto"};
inline constexpr Text SetIsDamaged{"the set is damaged:", "el conjunto está dañado:"};
inline constexpr Text RepairFirst{"its recovery pieces can rebuild them: repair the set, then join it",
                                  "sus piezas de recuperación pueden reconstruirlas: repare el conjunto y luego únalo"};
// What was being done when the system refused a file (FileError's action).
inline constexpr Text FileCannotOpen{"cannot open", "no se puede abrir"};
inline constexpr Text FileCannotCreate{"cannot create", "no se puede crear"};
inline constexpr Text FileCannotExamine{"cannot examine", "no se puede examinar"};
inline constexpr Text FileCannotSetSize{"cannot set size", "no se puede cambiar el tamaño"};
inline constexpr Text FileReadFailed{"read failed", "falló la lectura"};
inline constexpr Text FileWriteFailed{"write failed", "falló la escritura"};
inline constexpr Text FileSeekFailed{"seek failed", "falló el desplazamiento en el archivo"};
inline constexpr Text FileCannotFlush{"cannot flush to disk", "no se puede volcar al disco"};
inline constexpr Text FileCloseFailed{"close failed", "falló el cierre"};
inline constexpr Text FileCannotFlushFolder{"cannot flush the folder to disk",
                                            "no se puede volcar la carpeta al disco"};
inline constexpr Text FileCannotRenameTo{"cannot rename to %s", "no se puede renombrar como %s"};
inline constexpr Text FileCannotGiveName{"cannot give the finished file its name",
                                         "no se puede dar su nombre al archivo terminado"};
inline constexpr Text FileCannotCreateTempFolder{"cannot create a private temporary folder",
                                                 "no se puede crear una carpeta temporal privada"};
inline constexpr Text FileCannotCreateUnique{"cannot create a unique file",
                                             "no se puede crear un archivo de nombre único"};
inline constexpr Text FileCannotDrawRandom{"cannot draw random bytes from the system",
                                           "no se pueden obtener bytes aleatorios del sistema"};
// Failures of the piece-set operations.
inline constexpr Text NotRegularFile{"%s: not a regular file", "%s: no es un archivo normal"};
inline constexpr Text AmbiguousName{
    "%s: several files have this name without regard to case (%s); keep only one of them",
    "%s: varios archivos tienen este nombre sin distinguir mayúsculas de minúsculas (%s); deje solo uno de ellos"};
inline constexpr Text FileChangedWhileRead{"%s: the file changed while it was being read",
                                           "%s: el archivo cambió mientras se leía"};
inline constexpr Text HeaderPasswordWithoutContainer{
    "%s: damaged header: the set says it has a password, but its data is stored without a container, which cannot "
    "be protected",
    "%s: cabecera dañada: el conjunto dice tener contraseña, pero sus datos están guardados sin contenedor, que no "
    "se puede proteger"};
inline constexpr Text HeaderSizesDisagree{
    "%s: damaged header: an uncompressed set of %s bytes says it holds %s bytes",
    "%s: cabecera dañada: un conjunto sin comprimir de %s bytes dice contener %s bytes"};
inline constexpr Text PieceTruncated{
    "%s: piece %s is %s bytes; the set's header says %s (the piece is truncated); copy it again from where the set "
    "came from",
    "%s: la pieza %s tiene %s bytes; la cabecera del conjunto dice %s (la pieza está cortada); cópiela de nuevo "
    "desde donde vino el conjunto"};
inline constexpr Text PieceTooLong{
    "%s: piece %s is %s bytes; the set's header says %s (the piece is too long); copy it again from where the set "
    "came from",
    "%s: la pieza %s tiene %s bytes; la cabecera del conjunto dice %s (la pieza es demasiado larga); cópiela de "
    "nuevo desde donde vino el conjunto"};
inline constexpr Text PieceAboveLargestBlock{
    "%s: piece %s is %s bytes, more than the largest block (%s bytes)",
    "%s: la pieza %s tiene %s bytes, más que el bloque más grande (%s bytes)"};
inline constexpr Text SetIncomplete{
    "%s: the set is incomplete: its %s piece holds %s bytes of data, its header says %s; the piece is "
    "truncated or does not belong to the set",
    "%s: el conjunto está incompleto: su %s pieza contiene %s bytes de datos, su cabecera dice %s; la pieza está "
    "cortada o no es del conjunto",
    "%s: the set is incomplete: its %s pieces hold %s bytes of data, its header says %s; the last piece is "
    "truncated or does not belong to the set",
    "%s: el conjunto está incompleto: sus %s piezas contienen %s bytes de datos, su cabecera dice %s; la última "
    "pieza está cortada o no es del conjunto"};
inline constexpr Text SetDamaged{
    "%s: the set is damaged: its %s piece holds %s bytes of data, its header says %s; the piece is "
    "too long or does not belong to the set",
    "%s: el conjunto está dañado: su %s pieza contiene %s bytes de datos, su cabecera dice %s; la pieza es "
    "demasiado larga o no es del conjunto",
    "%s: the set is damaged: its %s pieces hold %s bytes of data, its header says %s; the last piece is "
    "truncated or does not belong to the set",
    "%s: el conjunto está dañado: sus %s piezas contienen %s bytes de datos, su cabecera dice %s; la última "
    "pieza está cortada o no es del conjunto"};
inline constexpr Text PieceChangedWhileJoined{"%s: piece %s changed while the set was being joined",
                                              "%s: la pieza %s cambió mientras se unía el conjunto"};
inline constexpr Text RebuiltFileNotSource{
    "%s: the rebuilt file does not match the digest the set's records give the source (a piece changed while the "
    "set was being joined, or the records are not this set's)",
    "%s: el archivo reconstruido no coincide con el resumen que los registros del conjunto dan al original (una "
    "pieza cambió mientras se unía el conjunto, o los registros no son de este conjunto)"};
inline constexpr Text SetChangedWhileJoined{"%s: the set changed while it was being joined",
                                            "%s: el conjunto cambió mientras se unía"};
inline constexpr Text NoNameForRebuiltFile{
    "%s: no file name is left for the rebuilt file once the piece's 4-character suffix is removed; rename the "
    "pieces to NAME.D01, NAME.D02, ...",
    "%s: no queda nombre para el archivo reconstruido al quitar el sufijo de 4 caracteres de la pieza; cambie el "
    "nombre de las piezas a NOMBRE.D01, NOMBRE.D02, ..."};
inline constexpr Text RebuiltFileExists{"%s: the file exists and is not replaced",
                                        "%s: el archivo existe y no se reemplaza"};
inline constexpr Text FileChangedWhileCut{
    "%s: the file changed while it was being cut (it ended after %s of %s bytes)",
    "%s: el archivo cambió mientras se cortaba (terminó tras %s de %s bytes)"};
inline constexpr Text PackedFileVanished{"%s: the packed file vanished while it was made",
                                         "%s: el archivo comprimido desapareció mientras se hacía"};
inline constexpr Text PieceChangedWhileRepaired{"%s: the piece changed while the set was being repaired",
                                                "%s: la pieza cambió mientras se reparaba el conjunto"};
inline constexpr Text PieceChangedWhileRead{"%s: the piece changed while it was read",
                                            "%s: la pieza cambió mientras se leía"};
inline constexpr Text PiecesWrittenNotFound{"%s: the pieces just written cannot be found",
                                            "%s: no se encuentran las piezas que se acaban de escribir"};
// A set whose files a commit is changing, or left half changed
// (transaction.h).
inline constexpr Text SetBeingChanged{
    "%s: another run is changing this set's files right now; try again once it has ended",
    "%s: otra ejecución está cambiando ahora los archivos de este conjunto; inténtelo de nuevo cuando termine"};
inline constexpr Text SetLeftHalfChanged{
    "%s: a change to this set was stopped half-way and cannot be finished here (%s); the next command run where "
    "the set's folder can be written finishes it first",
    "%s: un cambio de este conjunto quedó a medias y no se puede terminar aquí (%s); la próxima orden que se "
    "ejecute donde se pueda escribir en la carpeta del conjunto lo terminará primero"};
inline constexpr Text ChangeRecordUnreadable{
    "%s: a change to this set was stopped half-way, and %s, its record, is not one this program can finish "
    "(another user's, or damaged)",
    "%s: un cambio de este conjunto quedó a medias, y %s, su registro, no es uno que este programa pueda "
    "terminar (de otro usuario, o dañado)"};
// A damaged block of a packed set: "block 2 of 3 (in x.D04 to x.D05)", and
// what is wrong with it (the container's own text follows "damaged").
inline constexpr Text BlockOf{"block %s of %s", "bloque %s de %s"};
inline constexpr Text BlockInPiece{"block %s of %s (in %s)", "bloque %s de %s (en %s)"};
inline constexpr Text BlockInPieces{"block %s of %s (in %s to %s)", "bloque %s de %s (de %s a %s)"};
inline constexpr Text BlockEndsInside{
    "%s is cut short: the set's data ends inside it (a piece is missing or truncated)",
    "%s está cortado: los datos del conjunto terminan dentro de él (falta una pieza o está cortada)"};
inline constexpr Text BlockDamaged{"%s is damaged: its data does not decode to its recorded size and checksum",
                                   "%s está dañado: sus datos no se decodifican al tamaño y la suma de control "
                                   "registrados"};
inline constexpr Text BlockDataMissing{"%s is cut short: its data is missing", "%s está cortado: faltan sus datos"};
// A packed set's container that cannot be read, and a packing that failed.
inline constexpr Text ContainerHeaderDamaged{"the container's header is damaged (%s)",
                                             "la cabecera del contenedor está dañada (%s)"};
inline constexpr Text ProtectedNotEncrypted{
    "the set says it is protected by a password, but its data is not an encrypted container",
    "el conjunto dice estar protegido por contraseña, pero sus datos no son un contenedor cifrado"};
inline constexpr Text NotAContainer{
    "the set's data is not a container although the set says it is compressed",
    "los datos del conjunto no son un contenedor aunque el conjunto dice estar comprimido"};
inline constexpr Text UnexpectedProtection{
    "the data is a protected container, but the set's header says it has no password",
    "los datos son un contenedor protegido, pero la cabecera del conjunto dice que no tiene contraseña"};
inline constexpr Text NoPasswordGiven{"the container is protected and no password was given",
                                      "el contenedor está protegido y no se dio ninguna contraseña"};
inline constexpr Text CannotUnpack{"the data cannot be unpacked: %s", "los datos no se pueden descomprimir: %s"};
inline constexpr Text PackingFailed{"%s: packing failed: %s", "%s: falló la compresión: %s"};
inline constexpr Text ContainerTableDamaged{
    "the container's header is damaged (it, or its table of blocks, cannot be what a splitter wrote)",
    "la cabecera del contenedor está dañada (ella, o su tabla de bloques, no puede ser la que escribió un "
    "divisor)"};
// What the container, the cipher and the streams below refused, by the kind
// of the failure (their own texts name their classes, and are never shown).
inline constexpr Text ContainerDataDamaged{"the container's data is damaged", "los datos del contenedor están dañados"};
inline constexpr Text ContainerIoFailed{
    "the container's data could not be read or written, or a block could not be compressed",
    "no se pudieron leer o escribir los datos del contenedor, o no se pudo comprimir un bloque"};
inline constexpr Text ContainerRefused{"the container cannot hold this: a size or a setting is beyond its limits",
                                       "el contenedor no puede guardar esto: un tamaño o un ajuste está fuera de sus "
                                       "límites"};
inline constexpr Text CipherFailed{"the cipher failed (an internal error, code %s)",
                                   "falló el cifrado (un error interno, código %s)"};
inline constexpr Text ProtectionFailed{"the password protection failed (an internal error)",
                                       "falló la protección por contraseña (un error interno)"};
inline constexpr Text StreamEndedEarly{"a file ended before the data it should hold",
                                       "un archivo terminó antes que los datos que debía contener"};
inline constexpr Text StreamNotWritten{"data could not be written: beyond what the file can hold",
                                       "no se pudieron escribir los datos: más de lo que el archivo puede contener"};
inline constexpr Text StreamOutOfRange{"a position or size beyond what the file can hold",
                                       "una posición o un tamaño más allá de lo que el archivo puede contener"};
// Requests refused before anything is written.
inline constexpr Text PasswordNotUtf8{"the password is not valid UTF-8 text",
                                      "la contraseña no es un texto UTF-8 válido"};
inline constexpr Text PasswordOutsideCodePage{
    "the password holds a character that the Western code page 1252 cannot represent; passwords are kept in that "
    "code page so that a set opens on every system",
    "la contraseña contiene un carácter que la página de códigos occidental 1252 no puede representar; las "
    "contraseñas se guardan en esa página de códigos para que un conjunto se abra en todos los sistemas"};
inline constexpr Text PasswordTooLong{"the password is %s characters long; at most %s are allowed",
                                      "la contraseña tiene %s caracteres; se permiten %s como máximo"};
inline constexpr Text BlockBelowHeader{
    "invalid block size %s bytes: a block holds the 17-byte header and at least one byte of data, so it must be 18 "
    "bytes or more",
    "tamaño de bloque no válido, %s bytes: un bloque contiene la cabecera de 17 bytes y al menos un byte de datos, "
    "así que debe tener 18 bytes o más"};
inline constexpr Text BlockBelowExtendedHeader{
    "invalid block size %s bytes: a set of this size starts with a %s-byte header, so its blocks must be %s bytes "
    "or more",
    "tamaño de bloque no válido, %s bytes: un conjunto de este tamaño empieza con una cabecera de %s bytes, así "
    "que sus bloques deben tener %s bytes o más"};
inline constexpr Text StreamPieceCount{
    "%s: a stream cannot be cut into a number of pieces, its size is known only at its end; give a block size",
    "%s: un flujo no se puede cortar en un número de piezas, su tamaño solo se conoce al final; indique un tamaño "
    "de bloque"};
inline constexpr Text SetNameNotAName{"%s: not a name for the pieces (give a file name, without '/')",
                                      "%s: no es un nombre para las piezas (indique un nombre de archivo, sin '/')"};
inline constexpr Text PiecesAtMost{
    "%s: cannot be cut into %s pieces: every piece holds a byte at least, and the first also the %s-byte header, "
    "so it makes %s piece at most",
    "%s: no se puede cortar en %s piezas: cada pieza contiene un byte como mínimo, y la primera también la "
    "cabecera de %s bytes, así que da %s pieza como máximo",
    "%s: cannot be cut into %s pieces: every piece holds a byte at least, and the first also the %s-byte header, "
    "so it makes %s pieces at most",
    "%s: no se puede cortar en %s piezas: cada pieza contiene un byte como mínimo, y la primera también la "
    "cabecera de %s bytes, así que da %s piezas como máximo"};
inline constexpr Text PiecesNotEven{
    "%s: cannot be cut into exactly %s pieces of one size (the first holding the %s-byte header, the last what is "
    "left); the nearest counts are %s and %s",
    "%s: no se puede cortar en exactamente %s piezas de un tamaño (la primera con la cabecera de %s bytes, la "
    "última con lo que queda); los números más cercanos son %s y %s"};
inline constexpr Text TooManyPieces{"a block of %s bytes would cut the file into %s pieces; choose a larger block",
                                    "un bloque de %s bytes cortaría el archivo en %s piezas; elija un bloque más "
                                    "grande"};
// Why a file given as a set's first piece is not one, and what a later
// piece of a set is: one line naming the file (the window shows the classic
// NotPieceSet above it).
inline constexpr Text NotSetTooShort{
    "%s: not a piece set: the file is too short to start with a set's header",
    "%s: no es un conjunto de piezas: el archivo es demasiado corto para empezar con la cabecera de un conjunto"};
inline constexpr Text NotSetNoSignature{
    "%s: not a piece set: it does not start with the header of a set's first piece",
    "%s: no es un conjunto de piezas: no empieza con la cabecera de la primera pieza de un conjunto"};
inline constexpr Text NotSetNoPieces{"%s: not a piece set: its header counts no pieces",
                                     "%s: no es un conjunto de piezas: su cabecera no cuenta ninguna pieza"};
inline constexpr Text LaterPiece{"%s: not the first piece of its set; the set starts at %s",
                                 "%s: no es la primera pieza de su conjunto; el conjunto empieza en %s"};
inline constexpr Text RecoveryPieceGiven{"%s: a recovery piece of its set; the set starts at %s",
                                         "%s: es una pieza de recuperación de su conjunto; el conjunto empieza en %s"};
inline constexpr Text StalePiece{
    "%s: not a piece of the set that starts at %s, which has %s piece; it may be left from an older set",
    "%s: no es una pieza del conjunto que empieza en %s, que tiene %s pieza; puede ser de un conjunto anterior",
    "%s: not a piece of the set that starts at %s, which has %s pieces; it may be left from an older set",
    "%s: no es una pieza del conjunto que empieza en %s, que tiene %s piezas; puede ser de un conjunto anterior"};
inline constexpr Text FirstPieceMissing{"%s: a piece of a set whose first piece, %s, is missing",
                                        "%s: es una pieza de un conjunto cuya primera pieza, %s, falta"};
// A damaged extended header, by its fault.
inline constexpr Text HeaderCutShort{"%s: the set's header is damaged: the file ends inside it",
                                     "%s: la cabecera del conjunto está dañada: el archivo termina dentro de ella"};
inline constexpr Text HeaderSegmentCount{"%s: the set's header is damaged: its segment count is impossible",
                                         "%s: la cabecera del conjunto está dañada: su número de segmentos es "
                                         "imposible"};
inline constexpr Text HeaderChecksumMismatch{"%s: the set's header is damaged: its checksum does not match",
                                             "%s: la cabecera del conjunto está dañada: su suma de control no "
                                             "coincide"};
inline constexpr Text HeaderVersion{
    "%s: the set's header has version %s; this program reads version %s (a newer program may read it)",
    "%s: la cabecera del conjunto tiene la versión %s; este programa lee la versión %s (un programa más nuevo "
    "puede leerla)"};
inline constexpr Text HeaderReserved{"%s: the set's header is damaged: a reserved field is not zero",
                                     "%s: la cabecera del conjunto está dañada: un campo reservado no es cero"};
inline constexpr Text HeaderSizeRange{"%s: the set's header is damaged: a size is out of range",
                                      "%s: la cabecera del conjunto está dañada: un tamaño está fuera de rango"};
inline constexpr Text HeaderImpossibleSizes{
    "%s: the set's header is damaged: its cut size or its block size is impossible",
    "%s: la cabecera del conjunto está dañada: su tamaño cortado o su tamaño de bloque es imposible"};
inline constexpr Text HeaderPieceCount{"%s: the set's header is damaged: its piece count does not match its sizes",
                                       "%s: la cabecera del conjunto está dañada: su número de piezas no concuerda "
                                       "con sus tamaños"};
inline constexpr Text HeaderFlags{"%s: the set's header is damaged: its flags do not match its sizes and segments",
                                  "%s: la cabecera del conjunto está dañada: sus indicadores no concuerdan con sus "
                                  "tamaños y segmentos"};
inline constexpr Text HeaderSegmentSizes{"%s: the set's header is damaged: segment %s has impossible sizes",
                                         "%s: la cabecera del conjunto está dañada: el segmento %s tiene tamaños "
                                         "imposibles"};
inline constexpr Text HeaderSegmentSums{"%s: the set's header is damaged: its segments do not add up to its sizes",
                                        "%s: la cabecera del conjunto está dañada: sus segmentos no suman sus "
                                        "tamaños"};
// Numbered sets made by other tools (foreign_set.h).
inline constexpr Text ForeignPartClaimedTwice{
    "%s and %s are both part %s of a numbered set; keep only one of them",
    "%s y %s son las dos la parte %s de un conjunto numerado; deje solo una de ellas"};
inline constexpr Text ForeignPartMismatch{"%s: does not match its %s checksum in %s",
                                          "%s: no coincide con su suma de control %s de %s"};
inline constexpr Text ForeignWholeMismatch{
    "%s: the parts joined do not match the %s checksum of %s in %s: a part is damaged, or the last parts are "
    "missing",
    "%s: las partes unidas no coinciden con la suma de control %s de %s en %s: una parte está dañada, o faltan "
    "las últimas partes"};
inline constexpr Text ForeignPartChanged{"%s: the part changed while it was being read",
                                         "%s: la parte cambió mientras se leía"};
inline constexpr Text MissingHeading{"Missing:", "Faltan:"};
inline constexpr Text AndMore{"... and %s more", "... y %s más"};
inline constexpr Text ForeignChecked{"Checked : it matches its %s checksum in %s",
                                     "Comprobado : coincide con su suma de control %s de %s"};
inline constexpr Text ForeignNotChecked{
    "Not checked : no checksum file (NAME.sha256, NAME.md5, NAME.sfv) names the set",
    "Sin comprobar : ningún archivo de sumas de control (NOMBRE.sha256, NOMBRE.md5, NOMBRE.sfv) nombra el "
    "conjunto"};
}  // namespace texts

// Every text above, for the catalogue's check.
std::span<const Text> AllTexts();

// How a front end turns a text into the words it shows: Translator
// (pieceset.h), ClassicText (the window's: always the classic text) or:
std::string EnglishText(const Text& text);  // the English original

// A text's pattern with its values, kept to be worded later in a language.
// `count` is the number a text with plural forms counts.
struct Wording {
  const Text* text = nullptr;
  std::vector<std::string> values;
  uint64_t count = 1;
  std::string In(Translator translate) const;
};

struct HeaderProblem;
// What is wrong with the header at the start of `path`: a file that is no
// set ("PATH: not a piece set: ..."), or a set's damaged header.
Wording HeaderProblemWording(const std::string& path, const HeaderProblem& problem);

// A failure whose message is made of the texts above, thrown where no
// translator is at hand: what() gives the message in English, In() in the
// language of a front end (see ErrorText).
class WordedError : public PieceSetError {
 public:
  using Words = std::function<std::string(Translator)>;
  WordedError(Kind kind, std::string path, Wording wording);
  WordedError(Kind kind, std::string path, Words words);
  std::string In(Translator translate) const { return (*words_)(translate); }

 private:
  std::shared_ptr<const Words> words_;  // shared: copying an exception must not throw
};

// The message of `error` in the language of `translate`: worded anew when
// it is a WordedError, otherwise what() as it is.
std::string ErrorText(const PieceSetError& error, Translator translate);

// A file the system refused, in the language of `translate`: "PATH: ACTION:
// REASON" as FileError's what() says it, with the action worded (an action
// without a text of its own stays as it is).
std::string FileErrorText(const FileError& error, Translator translate);
// The same, kept to be worded later: `lead` ("STEM: ") goes before it.
WordedError::Words FileErrorWords(const FileError& error, std::string lead = std::string());

// Any failure that reaches a front end, in the language of `translate`: a
// PieceSetError as ErrorText words it, a FileError as FileErrorText does,
// a failure of the container, the cipher or a stream by its kind (their
// texts name classes and functions), anything else by its what().
std::string ExceptionText(const std::exception& error, Translator translate);

// What the layers below say of a failure that is not a file's: the
// wording of a container, cipher or stream failure by its kind, or nullptr
// for any other exception.
const Text* LowerFailureText(const std::exception& error);

// `pattern` with each "%s" replaced by the next of `values`, in order.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values);

// The result messages of the operations' codes ("" for the Ok codes).
std::string SplitResultMessage(SplitResult result, Translator translate);
std::string JoinResultMessage(JoinResult result, Translator translate);

// The reports of a split and a join, built from their outcomes. `compressed`
// and `protected` are the request's choices for a split.
// `stored`: the set was stored as it is through the container (the level
// none): said as such instead of compressed. The window leaves it false:
// its report says "Comprimido : [SI]" for it, as the source was staged.
std::string SplitReport(const std::string& sourcePath, bool compressed, bool hasPassword,
                        const SplitOutcome& outcome, Translator translate, bool stored = false);
std::string JoinReport(const JoinOutcome& outcome, Translator translate, bool stored = false);

}  // namespace partexa
