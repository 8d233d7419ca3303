#include "messages.h"

#include "partexa/pieceset/staging.h"

namespace partexa::cli {

const char* SplitMessage(SplitResult r) {
  switch (r) {
    case SplitFileTooSmall:
      return "Tamaño del archivo es menor q el tamaño de los bloques.\rNo se puede Dividir";
    case SplitBlockTooLarge:
      return "Disculpara Uds pero esta version\rno trabaja con Tamaños de bloques matores a 7MB";
    default:
      return "";
  }
}

const char* JoinMessage(JoinResult r) {
  switch (r) {
    case JoinNotPieceSet:
      return "El archivo no es valido.\rVerifique que sea un archivo generado por Partexa v0.1";
    case JoinPieceMissing:
      return "No se puede unir los archivo por que falta un archivo.\rRecuerde colocar todos los archivos en la "
             "misma carpeta.";
    case JoinPasswordCancelled:
      return "El archivo posee contraseña fundida con la data.\rSin ella el proceso se detiene.";
    case JoinWrongPassword:
      return "El password ingresado es FALSO.";
    default:
      return "";
  }
}

std::string MissingPiecesMessage(const std::string& firstPiece) {
  std::string message = JoinMessage(JoinPieceMissing);
  PieceSetDescription d;
  try {
    if (DescribePieceSet(firstPiece, d) != JoinOk) return message;
  } catch (const PieceSetError&) {
    return message;
  }
  std::string names;
  int listed = 0, missing = 0;
  for (const PieceDescription& p : d.Pieces) {
    if (p.Present) continue;
    ++missing;
    if (++listed <= 20) names += "\r  " + p.Path;
  }
  if (missing > 20) names += "\r  ... and " + std::to_string(missing - 20) + " more";
  return names.empty() ? message : message + "\rMissing:" + names;
}

}  // namespace partexa::cli
