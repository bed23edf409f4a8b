"""Linear support-vector machines in the library's my_svm text, written from weight vectors.

A linear machine is stored as OpenCV keeps it after training: one support vector per decision
function (the weight vector itself) with alpha 1. For the class pair (i, j), i < j, in OpenCV's
order (0,1), (0,2), ..., (1,2), ..., the function's value w . x - rho votes for label i when it is
above 0 and for label j otherwise; with two classes a value below 0 is the second label.

Multi-class machines are made from one-vs-rest scores f_k(x) = v_k . x + c_k: the pair (i, j)
gets w = v_i - v_j and rho = c_j - c_i, so the one-vs-one vote of the library picks the class
with the highest score (that class wins both of its pairs).
"""
import numpy as np

from . import svm_text


def _matrix_text(values):
    return " ".join(f"{float(v):.9e}" for v in values)


def text(functions, labels, svm_type="C_SVC", c=1.0, nu=0.5):
    """functions: [(w, rho)] for the class pairs in OpenCV's order; labels: the class labels."""
    labels = [int(v) for v in labels]
    k = len(labels)
    if len(functions) != k * (k - 1) // 2:
        raise ValueError(f"{len(functions)} decision functions for {k} classes")
    var_count = len(functions[0][0])
    lines = ['<?xml version="1.0"?>', "<opencv_storage>", f'<{svm_text.ELEMENT} type_id="opencv-ml-svm">',
             "  <format>3</format>", f"  <svmType>{svm_type}</svmType>", "  <kernel>", "    <type>LINEAR</type></kernel>"]
    if svm_type == "C_SVC":
        lines.append(f"  <C>{c:.17e}</C>")
    else:
        lines.append(f"  <nu>{nu:.17e}</nu>")
    lines += ["  <term_criteria><epsilon>1.1920928955078125e-07</epsilon>", "    <iterations>1000</iterations></term_criteria>",
              f"  <var_count>{var_count}</var_count>", f"  <class_count>{k}</class_count>",
              '  <class_labels type_id="opencv-matrix">', f"    <rows>{k}</rows>", "    <cols>1</cols>", "    <dt>i</dt>",
              "    <data>", "      " + " ".join(str(v) for v in labels) + "</data></class_labels>",
              f"  <sv_total>{len(functions)}</sv_total>", "  <support_vectors>"]
    for w, _ in functions:
        if len(w) != var_count:
            raise ValueError("weight vectors of different lengths")
        lines.append("    <_>")
        lines.append("      " + _matrix_text(np.asarray(w, np.float32)) + "</_>")
    lines[-1] += "</support_vectors>"
    lines.append("  <decision_functions>")
    for i, (_, rho) in enumerate(functions):
        lines += ["    <_>", "      <sv_count>1</sv_count>", f"      <rho>{float(rho):.17e}</rho>", "      <alpha>",
                  "        1.</alpha>", "      <index>", f"        {i}</index></_>"]
    lines[-1] += "</decision_functions></" + svm_text.ELEMENT + ">"
    lines.append("</opencv_storage>")
    return "\n".join(lines) + "\n"


def binary_text(w, b, svm_type="C_SVC", c=1.0, nu=0.5):
    """A two-class machine (labels 0, 1) that answers 1 where w . x + b > 0 (decision value
    -(w . x + b), below 0 for label 1)."""
    w = np.asarray(w, np.float64)
    return text([(-w, float(b))], [0, 1], svm_type, c, nu)


def one_vs_rest_text(v, c_bias, labels, svm_type="C_SVC", c=1.0, nu=0.5):
    """A machine that answers labels[argmax_k (v_k . x + c_k)]."""
    v = np.asarray(v, np.float64)
    c_bias = np.asarray(c_bias, np.float64)
    functions = []
    for i in range(len(labels)):
        for j in range(i + 1, len(labels)):
            functions.append((v[i] - v[j], c_bias[j] - c_bias[i]))
    return text(functions, labels, svm_type, c, nu)


def predict(text_, rows):
    """Labels and decision values of the text's machine as OpenCV computes them."""
    return svm_text.decisions(svm_text.from_text(text_), rows)


def fit_binary(rows, labels, x_val, y_val, log, name, seed, max_false=0.02, frontal=None,
               grid=(0.003, 0.01, 0.03), unit=1.0, max_iter=30000, choose="balanced"):
    """A linear C-SVC on rows / unit (the unit is folded back into the weights), class weights
    balanced, one machine per C of the grid; each machine's bias is moved so that at most
    max_false of the validation 0-rows (or of the `frontal` rows, when given) answer 1. The C
    kept is the one with the best validation balanced accuracy before the move (choose
    "balanced") or the best validation recall after it ("recall"). Returns (w, b, C); the
    machine answers 1 where w . x + b > 0."""
    from sklearn.svm import LinearSVC
    rows, x_val = rows / unit, x_val / unit
    best = None
    for c in grid:
        m = LinearSVC(C=c, class_weight="balanced", max_iter=max_iter, random_state=seed).fit(rows, labels)
        w, b = m.coef_[0].astype(np.float64), float(m.intercept_[0])
        s = x_val @ w + b
        bal = 0.5 * (np.mean(s[y_val == 1] > 0) + np.mean(s[y_val == 0] <= 0))
        neg = np.sort(s[(y_val == 0) if frontal is None else frontal])
        limit = neg[int(np.ceil((1 - max_false) * len(neg))) - 1] if len(neg) else 0.0
        shift = max(0.0, float(limit)) + (1e-6 if limit > 0 else 0.0)
        recall = float(np.mean(s[y_val == 1] > shift))
        log(f"{name}: C={c} validation balanced accuracy {bal:.4f}; recall {recall:.4f} with the bias moved by "
            f"{-shift:.4f} for at most {max_false:.1%} false alarms on {len(neg)} validation rows")
        score = bal if choose == "balanced" else recall
        if best is None or score > best[0]:
            best = (score, c, w, b - shift)
    _, c, w, b = best
    log(f"{name}: C={c} kept")
    return w / unit, b, c
