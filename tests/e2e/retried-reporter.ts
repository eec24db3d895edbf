// Names every test that passed only on its second run, with what failed the first time, so a
// flaky test shows in the test command's output instead of hiding behind the retry.
import type { Reporter, TestCase } from 'vitest/node';

export default class RetriedReporter implements Reporter {
  onTestCaseResult(testCase: TestCase) {
    const result = testCase.result();
    if (result.state !== 'passed' || !testCase.diagnostic()?.flaky) return;
    const first = (result.errors ?? [])[0]?.message?.split('\n')[0]?.slice(0, 300) ?? '';
    console.log(
      `[e2e] passed on its second run: ${testCase.module.moduleId.split('/').pop()} :: ${testCase.fullName} :: ${first}`,
    );
  }
}
