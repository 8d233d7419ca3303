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
};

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

// Checks and repairs with recovery pieces: each bad piece, why it is bad,
// and why the recovery pieces cannot rebuild the bad ones. The Spanish is
// the command line's (these texts are newer than the window).
inline constexpr Text BadPiecesHeading{"bad pieces:", "piezas defectuosas:"};
inline constexpr Text PieceMissingLine{"  %s: missing", "  %s: falta"};
inline constexpr Text PieceDamagedLine{"  %s: damaged (%s)", "  %s: dañada (%s)"};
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
inline constexpr Text NoteOtherSetsRecovery{
    "the recovery pieces %s.R* belong to another set (none of the pieces matches their checksums); they are not "
    "used",
    "las piezas de recuperación %s.R* son de otro conjunto (ninguna pieza coincide con sus sumas de control); no "
    "se usan"};
inline constexpr Text NoteOtherSetsRecoveryPiece{"%s: a recovery piece of another set; not used",
                                                 "%s: una pieza de recuperación de otro conjunto; no se usa"};
inline constexpr Text NoteOtherSetsChecksumFile{"%s: belongs to another set (none of the pieces matches it); not used",
                                                "%s: es de otro conjunto (ninguna pieza coincide con él); no se usa"};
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
    "%s: the set is incomplete: its %s pieces hold %s bytes of data, its header says %s; the last piece is "
    "truncated or does not belong to the set",
    "%s: el conjunto está incompleto: sus %s piezas contienen %s bytes de datos, su cabecera dice %s; la última "
    "pieza está cortada o no es del conjunto"};
inline constexpr Text SetDamaged{
    "%s: the set is damaged: its %s pieces hold %s bytes of data, its header says %s; the last piece is "
    "truncated or does not belong to the set",
    "%s: el conjunto está dañado: sus %s piezas contienen %s bytes de datos, su cabecera dice %s; la última "
    "pieza está cortada o no es del conjunto"};
inline constexpr Text PieceChangedWhileJoined{"%s: piece %s changed while the set was being joined",
                                              "%s: la pieza %s cambió mientras se unía el conjunto"};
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
// A damaged block of a packed set: "block 2 of 3 (in x.D04 to x.D05)", and
// what is wrong with it (the container's own text follows "damaged").
inline constexpr Text BlockOf{"block %s of %s", "bloque %s de %s"};
inline constexpr Text BlockInPiece{"block %s of %s (in %s)", "bloque %s de %s (en %s)"};
inline constexpr Text BlockInPieces{"block %s of %s (in %s to %s)", "bloque %s de %s (de %s a %s)"};
inline constexpr Text BlockEndsInside{
    "%s is cut short: the set's data ends inside it (a piece is missing or truncated)",
    "%s está cortado: los datos del conjunto terminan dentro de él (falta una pieza o está cortada)"};
inline constexpr Text BlockDamaged{"%s is damaged: %s", "%s está dañado: %s"};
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
inline constexpr Text SetNameNotAName{"%s: not a name for the pieces (give a file name, without '/')",
                                      "%s: no es un nombre para las piezas (indique un nombre de archivo, sin '/')"};
inline constexpr Text TooManyPieces{"a block of %s bytes would cut the file into %s pieces; choose a larger block",
                                    "un bloque de %s bytes cortaría el archivo en %s piezas; elija un bloque más "
                                    "grande"};
}  // namespace texts

// Every text above, for the catalogue's check.
std::span<const Text> AllTexts();

// How a front end turns a text into the words it shows: Translator
// (pieceset.h), ClassicText (the window's: always the classic text) or:
std::string EnglishText(const Text& text);  // the English original

// A text's pattern with its values, kept to be worded later in a language.
struct Wording {
  const Text* text = nullptr;
  std::vector<std::string> values;
  std::string In(Translator translate) const;
};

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
// anything else by its what().
std::string ExceptionText(const std::exception& error, Translator translate);

// `pattern` with each "%s" replaced by the next of `values`, in order.
std::string FillText(std::string_view pattern, std::initializer_list<std::string_view> values);

// The result messages of the operations' codes ("" for the Ok codes).
std::string SplitResultMessage(SplitResult result, Translator translate);
std::string JoinResultMessage(JoinResult result, Translator translate);

// The reports of a split and a join, built from their outcomes. `compressed`
// and `protected` are the request's choices for a split.
std::string SplitReport(const std::string& sourcePath, bool compressed, bool hasPassword,
                        const SplitOutcome& outcome, Translator translate);
std::string JoinReport(const JoinOutcome& outcome, Translator translate);

}  // namespace partexa
